#pragma once
// The names of folders, kept so that a name looked for in another case does
// not read its whole folder each time.
//
// Names are matched without regard to case (see Files.h), and a file that
// does not exist yet is looked for in its folder under any case before it is
// written: a batch writing N new files into one output folder would read that
// folder N times, and an output folder may hold years of files. A folder read
// once is kept with an inotify watch on it; before each answer the watch's
// pending events (created, deleted, renamed in or out, the folder itself gone
// or moved, the queue overflowed) are applied, and the folder's identity
// (device and inode) is checked against the kept one, so that a name created,
// removed or renamed by any process on this machine is seen by the next
// question. The kernel queues a change's event before the call that made it
// returns, so the kept names are never older than the last finished change.
// A folder on a network file system (whose changes made on another machine
// raise no event here), or one that cannot be watched, is read every time.
#include <cstddef>
#include <string>

namespace fiscora {

class FolderNames {
public:
    // The entry of `folder` (a native path) whose name equals `name` without
    // regard to case, or "" when there is none; `isFolder`, when given, tells
    // whether `folder` is a folder at all.
    static std::string FindIgnoringCase(const std::string& folder, const std::string& name,
                                        bool* isFolder = nullptr);

    // How many times a folder's entries were read to answer the above (a
    // count for tests and measurements).
    static std::size_t FolderReads();

    // Lets every kept folder go (tests).
    static void Forget();
};

} // namespace fiscora
