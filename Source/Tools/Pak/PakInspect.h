#pragma once
// "qfpak inspect": the package reader's verdict on a file and, when it mounts, what the file holds.

#include <string>

namespace Quillfern::Pak
{
// Appends the report to out: "ok" or the reader's exact error text on the first line, then for a
// mounted package one line per asset (guid, type hash, name) and one per document. Returns the
// process exit code: 0 when the package mounts, 1 otherwise.
int Inspect(const std::string& path, std::string& out);
} // namespace Quillfern::Pak
