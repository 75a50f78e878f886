#include "TestPlugInClass.h"
CORE_TEST_PLUGIN_CLASS(TestMockIOProvider, "ADMIOProvider");
CORE_TEST_PLUGIN_CLASS(TestMockDevice, "ADMInterface", "ADMInterfaceInitialization");
// An interface class that cannot be made for a service record.
CORE_TEST_PLUGIN_CLASS(TestMockUninitialisable, "ADMInterface");
CORE_TEST_PLUGIN_CLASS(TestMockNotAnInterface, "IDMTestDevice");
