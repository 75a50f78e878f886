// Diagnostics shared by the filter and the pipeline: status-channel log lines and dump files.
#pragma once

#include <cstdarg>
#include <string>

// One line to the printing system: prefix (null: none) and the expanded format.
// A null format writes nothing. Control characters in the text are replaced, so
// no text can start a second status line.
void LogFormat(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogFormatV(const char* prefix, const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));

// Folders and file names of the dumps, under the local caches folder.
inline constexpr const char* kRDPCLDumpFolder = "orvanepcldump";
inline constexpr const char* kRDPCLDumpFile = "orvanedebug.pcl";
inline constexpr const char* kRDRawDumpFolder = "orvanerawdump";
// System setting (a property list in the system preferences folder) that allows dumps.
inline constexpr const char* kRDSettingsDomain = "com.orvane.Rastrel";
inline constexpr const char* kRDDumpsEnabledKey = "EnableDebugDumps";

// True when the administrator allows dump files; read once per process.
bool RDDumpsEnabled();
// A new, empty dump file opened write-only; -1 when dumps are off or on any failure.
// The file is created afresh (0600, never through a symlink); an existing one is replaced.
int OpenDumpFile(const char* folderName, const char* fileName);
int OpenPCLDumpFile();
int OpenRawDumpFile(const char* fileName);
