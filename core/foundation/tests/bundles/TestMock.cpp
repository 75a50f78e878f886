#include "TestPlugInClass.h"
CORE_TEST_PLUGIN_CLASS(TestMockIOProvider, "ADMIOProvider");
CORE_TEST_PLUGIN_CLASS(TestMockDevice, "ADMInterface");
CORE_TEST_PLUGIN_CLASS(TestMockNotAnInterface, "IDMTestDevice");
