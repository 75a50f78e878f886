// What the administrator tool's store verbs do, run with administrator rights.
#pragma once

#include <string>

// Contract (both): usersShared is the shared folder, which itself is never changed. The
// maker and store folders are opened without following symlinks, one step at a time;
// every change goes through the opened descriptor, never by path.
// - QzRepairEventStorePermissions ("repair-event-store"): clears the immutable flag of the
//   maker folder, the store folder, the store file and its "-shm" and "-wal" companions,
//   and gives the folders mode 1777 and the files 0666. A missing path is skipped; a
//   symlink or an entry of the wrong type is left alone and fails the repair.
// - QzRemoveEventStore ("remove-event-store"): removes the store file and its companions
//   whoever owns them; a symlink among them is removed itself, its target never touched;
//   a folder under one of those names is left and fails the removal.
// Both answer 0 on success, else an errno value.
int QzRepairEventStorePermissions(const std::string& usersShared);
int QzRemoveEventStore(const std::string& usersShared);
