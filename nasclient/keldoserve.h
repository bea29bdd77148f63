#pragma once

/// Setting up this libKeldoAPI, which speaks no network protocol: it serves a folder (a mounted
/// share, say) as the NAS, to its own process, and does the work there.
///
/// - The folder's subfolders are the shares. No request creates, renames or deletes a share, or
///   writes beside them.
/// - Symbolic links are never followed. They, special files and names that are not UTF-8 are not
///   listed, and asking for one gives "access denied", never "absent". A delete leaves them, and
///   answers "access denied" for a folder that holds one; where that is a link or a special file,
///   at any depth, it removes nothing of the folder.
/// - Uploads are staged at the top of their share; where that cannot be written or is on another
///   file system, in a folder nearer to their target. The staging folder's name is not UTF-8, so
///   no listing shows it and no request reaches or moves it. It goes once it is empty, and an
///   empty one goes with the folder that holds it; one that keeps an interrupted upload stays, and
///   so does that folder. Every name that a request can give is the user's.
/// - The same folder is the same NAS under every address, and its sessions are good at each.

#include <cstdint>

/// The name of a staging folder. A program that looks at a served folder on the disk, beside the
/// NAS, finds it there and passes it over: it belongs to no user.
inline constexpr char KELDO_STAGING_FOLDER[] = ".keldo-uploads\xff";

extern "C" {

/// Serves `folder` at an address, to one account. Answers 0, or 87 for a missing argument, 3 when
/// the folder is not there and 183 when the address is taken.
uint32_t KeldoServeFolder(const wchar_t *host, uint16_t port, const wchar_t *folder,
                          const wchar_t *user, const wchar_t *password);

/// Makes the address unreachable, also for the transfers that are running on it. Answers 0, or 2
/// when it was not served.
uint32_t KeldoStopServing(const wchar_t *host, uint16_t port);

} // extern "C"
