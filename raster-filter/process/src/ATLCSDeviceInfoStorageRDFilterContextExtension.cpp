/*
 * Keeps the time of the last cancelled job under one device status key; a missing or non-numeric
 * value reads as 0.0.
 */
#include "raster-filter/process/ATLCSDeviceInfoStorageRDFilterContextExtension.h"

double timeStampForLastCanceledJob(const ATLCSDeviceInfoStorage& storage) {
    auto v = storage.objectForDeviceStatusKey(kRDLastCanceledJobTimeStampKey);
    return v && v->isNumber() ? v->toDouble() : 0.0;
}

void setTimeStampForLastCanceledJob(ATLCSDeviceInfoStorage& storage, double absoluteTime) {
    storage.setObjectForDeviceStatusKey(platform::Value(absoluteTime), kRDLastCanceledJobTimeStampKey);
}
