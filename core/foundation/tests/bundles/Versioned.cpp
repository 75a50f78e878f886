/*
 * Registers a single empty class that conforms to the interface IDMTestVersioned.
 */
#include "TestPlugInClass.h"
CORE_TEST_PLUGIN_CLASS(VersionedTestClass, "IDMTestVersioned");
