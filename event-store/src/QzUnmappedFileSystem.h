// QzUnmappedFileSystem: an SQLite file layer that never memory-maps a file.
//
// The shared store and its companions are writable by every local user. A file SQLite
// maps (the WAL index, or the database with mmap_size) can be shrunk by any of them, and
// each process touching the lost pages then dies of SIGBUS. Files opened through this
// layer offer SQLite neither shared memory nor memory-mapped reads: a store whose header
// asks for WAL cannot be read in the normal locking mode (SQLite reports an error, never
// a crash), and only an exclusive connection, which keeps the WAL index on its heap, can
// convert it.
#pragma once

// The name of the layer over SQLite's default file layer of the moment, registered on
// first use (and again for a default that changed since, as tests do). Any thread.
const char* QzUnmappedFileSystemName();
