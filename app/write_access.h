// Whether this account may write a database's files, so that a permissions
// problem is told as one and not as a table that another program holds (the
// engine reports both as "access denied", 11013).
#pragma once

#include <string>
#include <vector>

namespace quan {

// The first of `paths` that exists and that this account (its effective user
// and groups) may not write; empty when it may write every one of them.
std::string FirstUnwritablePath(const std::vector<std::string>& paths);

// `folder` itself and every file in it whose extension is one of `extensions`
// (without regard to case), the folder first: what a maintenance run writes or
// creates files in.
std::vector<std::string> FolderWritePaths(const std::string& folder, const std::vector<std::string>& extensions);

// `folder` and the files of table `table` in it with each of `extensions`.
std::vector<std::string> TableWritePaths(const std::string& folder, const std::string& table,
                                         const std::vector<std::string>& extensions);

// " (no write permission for <path>)" for the first path of `paths` that this
// account may not write, else empty.
std::string NoWritePermissionNote(const std::vector<std::string>& paths);

}  // namespace quan
