/*
 * Registers two empty classes, one conforming to IDMTestDevice, one to IDMTestChannel.
 */
#include "TestPlugInClass.h"
CORE_TEST_PLUGIN_CLASS(SecondTestDevice, "IDMTestDevice");
CORE_TEST_PLUGIN_CLASS(SecondTestChannel, "IDMTestChannel");
