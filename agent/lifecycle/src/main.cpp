/*
 * Passes the arguments to QzDeviceMonitorMain and exits with its result.
 */
#include "agent/lifecycle/QzDeviceMonitor.h"

int main(int argc, char** argv) { return agent::QzDeviceMonitorMain(argc, argv); }
