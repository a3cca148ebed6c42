// The per-user folders the layer keeps its own state in (not part of the application's view).
#pragma once

#include <initializer_list>
#include <string>

namespace platform {

// $XDG_STATE_HOME (else ~/.local/state) followed by "/ZELVDownloader", made with mode 0700
// (missing parents too), as a path without links. The links above it, which the user's system
// chose, are followed where no other user can have placed them (OpenFolderGuarded); the state
// folder itself is the layer's own (OpenOwnFolderIn): never a link, and this user's, closed to
// others when it was left open to them. Empty when there is no such folder.
std::string LayerStateFolder();
// The folders `below` names inside the state folder, one inside the other, each made and held
// to the rule of the state folder itself; the path of the last, without links, or empty.
std::string LayerFolder(std::initializer_list<const char*> below);
// $XDG_RUNTIME_DIR when it is a folder of this user's (see IsOwnFolder), else empty.
std::string RuntimeFolder();
// A temporary folder that only this user can change, as a path without links: $TMPDIR when it
// is one (reached as OpenFolderGuarded allows), else the state folder's "tmp" (LayerFolder);
// empty when there is none.
std::string TempFolder();
// True for a folder (links followed) that this user owns and that neither its group nor others
// may write.
bool IsOwnFolder(const std::string& path);
// $HOME, else the password database's home folder.
std::string HomeFolder();
// Creates `path` and its missing parents with `mode`; true when it exists afterwards.
bool MakeFolders(const std::string& path, unsigned mode);

}  // namespace platform
