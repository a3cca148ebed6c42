// Opens of folders one path component at a time, so that a symbolic link is followed only where
// it is the user's to place: in a folder that no other user can change, and never in a folder
// that the layer makes for itself. (internal)
#pragma once

#include <string>

namespace platform {

// A folder whose entries another user can replace: one that its group or others may write, or
// one of another user's (the system's own are trusted).
bool OthersMayChange(int folder);

// Opens the folder `path` names (O_PATH), from the root or, for a relative path, from the
// current folder. A link on the way is followed only where it lies in a folder that no other
// user can change, and never with `noLinks`. With `make`, a missing folder is made (mode
// 0700). -1 with errno set when it fails (ENOTDIR for a link that is not followed).
int OpenFolderGuarded(const std::string& path, bool make, bool noLinks);

// Opens the folder `name` right inside the folder `parent`, made (mode 0700) when missing, for
// the layer's own use: never a link, and this user's; one left open to its group or others is
// closed to them. -1 with errno set otherwise.
int OpenOwnFolderIn(int parent, const std::string& name);

// Where the open `fd` lies, with every link resolved; empty when that cannot be told.
std::string PathOfOpen(int fd);

}  // namespace platform
