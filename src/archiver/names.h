// The two name forms of the archive engine and the conversions between them.
//
// The external name is the name as the file system takes it, relative to the current
// directory (or absolute, or on a drive "X:"), separated by "/" or "\". The internal
// name is the name stored in the archive: no drive, no leading separators, "/" as the
// only separator, a directory ending in "/". Both code pages are UTF-8 here, so no
// character conversion takes place.
#pragma once

#include <string>
#include <string_view>

namespace vexa::archiver {

struct EngineOptions;

/// The internal name of an external name. `dosFlag`, when given, receives whether the
/// entry gets the DOS form of the host fields ("-k", or the name's volume can be
/// queried). With `storePaths` off only the last component is kept.
[[nodiscard]] std::string ToInternalName(std::string_view externalName, const EngineOptions& options,
                                         bool* dosFlag = nullptr);

/// The external name of an old entry: the internal name itself when a file of exactly
/// that name exists, else its FAT-legal form (MakeFatName). A name that would reach
/// outside the current directory (absolute, or holding a ".." component) gives the
/// empty name, which matches no file; a name that starts like a drive ("C:x") is made
/// explicitly relative ("./C:x").
[[nodiscard]] std::string ToExternalName(std::string_view internalName);

/// The external name of an old entry before anything is looked up: the internal name
/// itself, "./" in front of a name that starts like a drive, and the empty name (which
/// matches no file) for a name that would reach outside the current directory.
[[nodiscard]] std::string SafeExternalName(std::string_view internalName);

/// True when an entry with this internal name may be looked up in the current
/// directory: not absolute, no ".." component.
[[nodiscard]] bool IsSafeRelativeName(std::string_view name);

/// Upper-case 8.3 form of every component. Blanks and ":" are dropped.
void MakeDosName(std::string& name);

/// FAT-legal form: components cut to 8.3 around their last "." (or "_"), and the
/// characters FAT refuses replaced by "_".
void MakeFatName(std::string& name);

/// True when the volume holding the name can be queried (a drive-letter name asks
/// that drive, any other name the current directory's volume).
[[nodiscard]] bool VolumeInfoAvailable(std::string_view name);

/// True when the name starts with a drive prefix: any character followed by ":".
[[nodiscard]] inline bool HasDrivePrefix(std::string_view name) { return name.size() >= 2 && name[1] == ':'; }

}  // namespace vexa::archiver
