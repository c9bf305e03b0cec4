#include "Update/StagedUpdate.h"
#include "Update/UpdateFiles.h"

#include "Net/Inflate.h"
#include "OS/OS.h"

#include <fmt/format.h>

#include <set>

namespace
{
constexpr size_t StagedReadBytes = 1048576;
} // namespace

// Read in 1 MiB pieces.
std::string FileSha256(const std::string& path)
{
    OS::FileHandle file = OS::OpenRead(path);
    if (file == nullptr)
        return {};
    std::vector<uint8_t> buffer(StagedReadBytes);
    Sha256Hasher hasher;
    bool good = true;
    for (;;)
    {
        const int64_t count = OS::ReadSome(file, buffer);
        if (count < 0)
            good = false;
        if (count <= 0)
            break;
        hasher.Add({buffer.data(), static_cast<size_t>(count)});
    }
    OS::CloseFile(file);
    return good ? hasher.Finish() : std::string();
}

StagedUpdate::StagedUpdate(std::string folder, const UpdateManifest* installedManifest, const UpdateManifest& release)
    : manifest(release), installFolder(std::move(folder)), installed(installedManifest)
{
}

std::string StagedUpdate::InstallPath(std::string_view relative) const
{
    return JoinPath(installFolder, ToNativePath(relative));
}

std::string StagedUpdate::WorkPath(std::string_view relative) const
{
    return JoinPath(JoinPath(installFolder, ".update"), ToNativePath(relative));
}

std::string StagedUpdate::ChunkPath(std::string_view name) const { return WorkPath(JoinPath("chunks", name)); }

bool StagedUpdate::Plan()
{
    const std::string chunkFolder = WorkPath("chunks");
    if (const int32_t code = OS::CreateDirectories(chunkFolder); code != 0)
    {
        accessDenied = OS::IsAccessDenied(code);
        error = ErrorText("can't create", chunkFolder, code);
        return false;
    }
    // A server or mirror may name an older signed release; one installed here before is never replaced
    // by an older one, even when "version.txt" is missing or damaged. The installed release itself is
    // not older than itself.
    const int64_t highest = ReadHighestSerial(installFolder);
    if (manifest.serial < highest && (installed == nullptr || installed->serial != manifest.serial))
    {
        error = fmt::format("release {} is older than release {}, installed here before", manifest.serial, highest);
        return false;
    }

    // Installed paths match exactly: on a case-sensitive file system a release that only changes a
    // path's letter case installs the new spelling and removes the old one.
    std::unordered_map<std::string, const UpdateFile*> index;
    if (installed != nullptr)
        for (const UpdateFile& file : installed->files)
            index.emplace(file.path, &file);

    std::unordered_set<std::string> newKeys;
    for (const UpdateFile& file : manifest.files)
    {
        newKeys.insert(file.path);
        const std::string disk = InstallPath(file.path);
        bool unchanged = false;
        if (const auto found = index.find(file.path); found != index.end())
            unchanged = found->second->sha256 == file.sha256 && OS::FileSize(disk) == file.size;
        else if (installed == nullptr)
            unchanged = OS::FileSize(disk) == file.size && FileSha256(disk) == file.sha256;
        if (!unchanged)
        {
            changed.push_back(&file);
            changedBytes += file.size;
        }
    }
    for (const auto& [key, file] : index)
        if (!newKeys.contains(key) && OS::IsFile(InstallPath(file->path)))
            removed.push_back(file->path);

    std::unordered_set<std::string> needed;
    for (const UpdateFile* file : changed)
        for (const UpdateChunk& chunk : file->chunks)
            needed.insert(chunk.sha256);
    for (const auto& [key, file] : index)
    {
        const std::string disk = InstallPath(file->path);
        if (OS::FileSize(disk) != file->size)
            continue;
        for (const UpdateChunk& chunk : file->chunks)
            if (needed.contains(chunk.sha256) && !localChunks.contains(chunk.sha256))
                localChunks.emplace(chunk.sha256, LocalChunk{disk, chunk.offset});
    }

    std::unordered_set<std::string> seen;
    for (const UpdateFile* file : changed)
        for (const UpdateChunk& chunk : file->chunks)
        {
            if (localChunks.contains(chunk.sha256) || !seen.insert(chunk.sha256).second)
                continue;
            if (OS::FileSize(ChunkPath(chunk.sha256)) == chunk.packedSize)
                continue;
            downloads.push_back(chunk);
            downloadBytes += chunk.packedSize;
        }
    return true;
}

bool StagedUpdate::UnpackChunk(const UpdateChunk& chunk, std::span<const uint8_t> packed, std::string& failure) const
{
    if (packed.size() != static_cast<size_t>(chunk.packedSize))
    {
        failure = fmt::format("chunk {} doesn't unpack", chunk.sha256);
        return false;
    }
    std::pmr::vector<uint8_t> output;
    if (!Inflate::Decode(packed, output, static_cast<uint64_t>(chunk.size)) ||
        output.size() != static_cast<size_t>(chunk.size))
    {
        failure = fmt::format("chunk {} doesn't unpack", chunk.sha256);
        return false;
    }
    if (Sha256Hex(output) != chunk.sha256)
    {
        failure = fmt::format("chunk {} has other bytes", chunk.sha256);
        return false;
    }
    const std::string path = ChunkPath(chunk.sha256);
    const std::string part = AppendSuffix(path, ".part");
    if (WriteWorkFile(part, packed, false, failure) && MoveWorkFile(part, path, failure))
        return true;
    (void)OS::DeleteFile(part); // a full disk gets back what the partial copy took
    return false;
}

bool StagedUpdate::ReadChunk(const UpdateChunk& chunk, std::pmr::vector<uint8_t>& buffer, OpenFiles& open) const
{
    if (const auto local = localChunks.find(chunk.sha256); local != localChunks.end())
    {
        auto entry = open.find(local->second.path);
        if (entry == open.end())
        {
            OS::FileHandle file = OS::OpenRead(local->second.path);
            if (file == nullptr)
                return false;
            entry = open.emplace(local->second.path, file).first;
        }
        buffer.resize(static_cast<size_t>(chunk.size));
        return OS::ReadAt(entry->second, static_cast<uint64_t>(local->second.offset), buffer);
    }
    OS::FileHandle file = OS::OpenRead(ChunkPath(chunk.sha256));
    if (file == nullptr)
        return false;
    const uint64_t size = OS::HandleSize(file);
    std::vector<uint8_t> packed;
    bool read = false;
    if (size >= 1 && size <= 2147483647u)
    {
        packed.resize(size);
        read = OS::ReadAt(file, 0, packed);
    }
    OS::CloseFile(file);
    if (!read)
        return false;
    buffer.clear();
    return Inflate::Decode(packed, buffer, static_cast<uint64_t>(chunk.size)) &&
           buffer.size() == static_cast<size_t>(chunk.size);
}

void StagedUpdate::DropChunk(const UpdateChunk& chunk)
{
    if (localChunks.erase(chunk.sha256) == 0)
        (void)OS::DeleteFile(ChunkPath(chunk.sha256));
    for (const UpdateChunk& queued : downloads)
        if (queued.sha256 == chunk.sha256)
            return;
    downloads.push_back(chunk);
    downloadBytes += chunk.packedSize;
}

bool StagedUpdate::BuildStaged(const Progress& progress)
{
    downloads.clear();
    downloadBytes = 0;
    OpenFiles open;
    struct Closer
    {
        OpenFiles& files;
        ~Closer()
        {
            for (auto& [path, file] : files)
                OS::CloseFile(file);
        }
    } closer{open};

    std::pmr::vector<uint8_t> buffer;
    const std::string exeKey = LowerAscii(manifest.exe);
    for (const UpdateFile* file : changed)
    {
        const std::string key = LowerAscii(file->path);
        if (staged.contains(key))
            continue;
        const std::string stagedPath = WorkPath(JoinPath("files", file->path));
        const std::string part = AppendSuffix(stagedPath, ".part");
        (void)OS::CreateDirectories(stagedPath.substr(0, stagedPath.rfind('/')));
        int32_t code = 0;
        OS::FileHandle output = OS::CreateWrite(part, code);
        if (output == nullptr)
        {
            error = ErrorText("can't write", part, code);
            return false;
        }
        bool good = true;
        for (const UpdateChunk& chunk : file->chunks)
        {
            if (!ReadChunk(chunk, buffer, open) || buffer.size() < static_cast<size_t>(chunk.size) ||
                Sha256Hex({buffer.data(), static_cast<size_t>(chunk.size)}) != chunk.sha256)
            {
                DropChunk(chunk);
                good = false;
                continue;
            }
            if (good && !OS::WriteAll(output, {buffer.data(), static_cast<size_t>(chunk.size)}, code))
            {
                error = ErrorText("can't write", part, code);
                OS::CloseFile(output);
                (void)OS::DeleteFile(part); // a full disk gets back what the partial file took
                return false;
            }
            if (progress)
                progress(chunk.size);
        }
        OS::CloseFile(output);
        if (!good)
        {
            (void)OS::DeleteFile(part);
            continue;
        }
        // The executable hook of this platform: the release's executable must be runnable once in place.
        if (key == exeKey)
            (void)MarkExecutable(part);
        if (!MoveWorkFile(part, stagedPath, error))
            return false;
        staged.insert(key);
    }
    return true;
}

bool StagedUpdate::Swap()
{
    std::vector<std::string> puts;
    std::set<std::string> folders;
    for (const UpdateFile* file : changed)
    {
        const std::string stagedPath = WorkPath(JoinPath("files", file->path));
        if (OS::FileSize(stagedPath) != file->size)
        {
            staged.erase(LowerAscii(file->path));
            error = fmt::format("staged {} is gone", file->path);
            return false;
        }
        puts.push_back(file->path);
    }
    // The staged files and the folders that name them reach the disk before the journal can refer to them.
    for (const UpdateFile* file : changed)
    {
        const std::string stagedPath = WorkPath(JoinPath("files", file->path));
        if (const int32_t code = SyncPath(stagedPath); code != 0)
        {
            error = ErrorText("can't write", stagedPath, code);
            return false;
        }
        AddHoldingFolders(stagedPath, WorkPath("files"), folders);
    }
    for (const std::string& folder : folders)
        (void)SyncPath(folder);

    const std::string target = WorkPath("target");
    if (!WriteWorkFile(target, AsBytes(manifest.signedText), true, error))
        return false;
    (void)SyncPath(JoinPath(installFolder, ".update"));
    // The journal appears under its name only whole: one cut short (a full disk, a power loss while it is
    // written) would be carried out in part at the next start, filing the new "version.txt" over a mix of
    // old and new files.
    const std::string journal = WriteSwapJournal(manifest.serial, puts, removed);
    const std::string journalPart = AppendSuffix(WorkPath("swap"), ".part");
    if (!WriteWorkFile(journalPart, AsBytes(journal), true, error) ||
        !MoveWorkFile(journalPart, WorkPath("swap"), error))
    {
        (void)OS::DeleteFile(journalPart);
        return false;
    }
    (void)SyncPath(JoinPath(installFolder, ".update"));

    std::string failure;
    if (ApplyJournal(installFolder, failure))
    {
        RemoveTree(WorkPath("files"));
        RemoveTree(WorkPath("chunks"));
        return true;
    }
    UndoJournal(installFolder);
    error = failure;
    return false;
}

bool StagedUpdate::WriteInstalledManifest()
{
    const std::string target = WorkPath("target");
    if (!WriteWorkFile(target, AsBytes(manifest.signedText), true, error) ||
        !MoveWorkFile(target, InstallPath("version.txt"), error))
        return false;
    (void)SyncPath(installFolder);
    if (!RaiseHighestSerial(installFolder, manifest.serial))
    {
        error = ErrorText("can't write", WorkPath("highest"), OS::LastError());
        return false;
    }
    // An installation found intact still needs its executable runnable.
    const std::string exeKey = LowerAscii(manifest.exe);
    for (const UpdateFile& file : manifest.files)
        if (LowerAscii(file.path) == exeKey && OS::IsFile(InstallPath(file.path)))
            (void)MarkExecutable(InstallPath(file.path));
    return true;
}
