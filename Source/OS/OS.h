#pragma once
// The game's own operating-system layer: a flat set of small functions the game module and the
// self-updater call, separate from the engine's platform layer. Nothing here logs; failures come back as
// false, null or an error code.
//
// Error codes are errno values (0 means success). Read them only through IsSharingViolation,
// IsAccessDenied and IsPathNotFound, which name the few outcomes callers act on.
//
// Paths and texts are UTF-8. Every function may be called from any thread; a Sha256 holder and a file
// handle belong to one caller at a time.
//
// Typical use by the updater:
//   OS::Sha256::Holder* hash = nullptr;               // a chunk's or file's digest
//   if (OS::Sha256::Begin(hash) == 0) { OS::Sha256::Update(hash, bytes); OS::Sha256::Finish(hash, digest); }
//   OS::Sha256::Destroy(hash);
//   OS::VerifyRsaSha256(manifest, signature, modulus); // the manifest's signature, exponent 65537
//   int32_t error = 0;                                 // one updater at a time:
//   OS::FileHandle lock = OS::OpenExclusive(folder + "/update.lock", true, error);
//   if (lock == nullptr && OS::IsSharingViolation(error)) { /* another updater holds it */ }
//   ... OS::CreateWrite, OS::WriteAll, OS::Flush, OS::CloseFile, OS::MoveReplace ...
//   OS::CloseFile(lock);                               // also unlinks the lock file

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

namespace OS
{
// ---- Hashing, HMAC, signatures and random bytes (OpenSSL 3 EVP; algorithms fetched once per process) ----

namespace Sha256
{
struct Holder; // one streaming SHA-256; belongs to one caller at a time

// Creates a holder ready for a message. Returns 0, or a negative status when the digest is unavailable
// (holder is then null, and Update/Finish on it do nothing / fail).
int32_t Begin(Holder*& holder);
// Hashes the bytes; any length, any number of calls.
void Update(Holder* holder, std::span<const uint8_t> bytes);
// Zeroes the digest, then writes the message's SHA-256. Returns 0, or negative on failure. The holder is
// ready for a new message afterwards, so one holder can hash many messages in turn.
int32_t Finish(Holder* holder, std::span<uint8_t, 32> digest);
// Frees the holder; null is allowed.
void Destroy(Holder* holder);
} // namespace Sha256

// One-shot HMAC-SHA256 (RFC 2104; keys longer than 64 bytes are hashed first). False on failure, with
// the output zeroed.
bool HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message, std::span<uint8_t, 32> mac);

// True only when signature is a valid RSASSA-PKCS1-v1_5 signature with SHA-256 of message under the
// public key (modulus: big-endian bytes, public exponent fixed at 65537). An empty, zero, even or
// oversized modulus, a signature whose length differs from the modulus's byte length, or any other
// mismatch gives false; nothing throws.
bool VerifyRsaSha256(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                     std::span<const uint8_t> modulus);

// Fills the bytes from the system's cryptographic random generator; true on success.
bool RandomBytes(std::span<uint8_t> bytes);

// ---- Error codes ----

int32_t LastError();                    // errno of the calling thread
bool IsSharingViolation(int32_t code);  // another handle's lock refuses this one (EWOULDBLOCK)
bool IsAccessDenied(int32_t code);      // EACCES or EPERM
bool IsPathNotFound(int32_t code);      // ENOENT or ENOTDIR

// ---- File tests (no handle is opened) ----

bool IsFile(const std::string& path);           // exists and is not a directory
bool IsDirectoryAttr(const std::string& path);  // is a directory, symbolic links to one included
bool IsRealDirectory(const std::string& path);  // is a directory and not a symbolic link
int64_t FileSize(const std::string& path);      // -1 when missing, unreadable or a directory

// ---- Directories and moves ----

// Creates the directory and every missing parent. 0 when it exists or was made; ENOTDIR when a
// non-directory is in the way (the path itself or a parent); else the first failing errno.
int32_t CreateDirectories(const std::string& path);
bool DeleteFile(const std::string& path);
bool RemoveDirectory(const std::string& path); // the directory must be empty

// Moves source over target (replacing it), creating the target's parents first. A failure another
// process may be causing for a moment (access denied, sharing violation, EBUSY) is retried: 20 tries,
// 100 ms apart. Other errors, EXDEV (another file system) among them, are returned at once. 0 on success.
int32_t MoveReplace(const std::string& source, const std::string& target);

// ---- File handles ----
//
// Sharing is an advisory, non-blocking flock on the open file: OpenRead and OpenShared take a shared
// lock, CreateWrite and OpenExclusive an exclusive one. Locks hold between processes and between
// handles of one process; a refused lock fails the open with a sharing violation. Locks only bind code
// that takes them, which every opener here does. No handle is inherited by started processes.

struct OpenFile; // the open descriptor, its lock and its delete-on-close duty
using FileHandle = OpenFile*;

// Read access; existing files only; shared lock. Null on failure (LastError tells why).
FileHandle OpenRead(const std::string& path);
// Write access; creates the file, and truncates it once the exclusive lock is held (a refused lock
// leaves the other holder's contents alone).
FileHandle CreateWrite(const std::string& path, int32_t& error);
// Read and write; opens or creates; shared lock.
FileHandle OpenShared(const std::string& path, int32_t& error);
// Read and write; exclusive lock; opens or creates. With deleteOnClose the file starts empty and is
// unlinked when the handle closes, provided the path still names this same file then.
FileHandle OpenExclusive(const std::string& path, bool deleteOnClose, int32_t& error);

uint64_t HandleSize(FileHandle file); // all bits set when the query fails
// One read of at most 1 MiB at the current position: the count (0 at end of file) or -1.
int64_t ReadSome(FileHandle file, std::span<uint8_t> bytes);
// Moves to offset, then reads until the span is full; false when the move or a read fails or the file
// ends first.
bool ReadAt(FileHandle file, uint64_t offset, std::span<uint8_t> bytes);
// Writes the whole span in pieces of at most 1 MiB. False with error = errno on failure; a write that
// takes no bytes without an errno reports EIO, so a failure never carries the code 0.
bool WriteAll(FileHandle file, std::span<const uint8_t> bytes, int32_t& error);
bool Flush(FileHandle file); // fsync
// Close (and release the lock); null is allowed. CloseHandle is the same call under its other name.
void CloseFile(FileHandle file);
void CloseHandle(FileHandle file);

// ---- Name resolution ----

// Resolves host with getaddrinfo (blocking): the first IPv4 address, else the first IPv6 one, in network
// order in address (zeroed first; 4 or 16 bytes used). False when nothing resolves.
bool ResolveHost(const char* host, uint8_t (&address)[16], bool& isIPv6);

// ---- Processes ----

struct ProcessRecord
{
    int32_t Pid = 0;      // 0: none
    bool Reaped = false;  // the end was collected; Status holds it
    int32_t Status = 0;   // waitpid status once reaped
};

// This process's arguments without the program name (from /proc/self/cmdline).
std::vector<std::string> CommandLineArguments();

// Starts executable with arguments as its argument vector (never through a shell), in workingDirectory
// (empty: this process's), with this process's environment and only descriptors 0-2. The child leads a
// new session when the system allows, else it starts in this one. activate = false tells the child to
// start without taking focus (TARNHOLM_START_INACTIVE=1, which its StartupShowState reads). Returns 0,
// or the errno of the failed start (ENOENT for a missing executable).
int32_t StartProcess(const std::string& executable, const std::vector<std::string>& arguments,
                     const std::string& workingDirectory, bool activate, ProcessRecord& process);

// True once the process has ended: code is its exit status, or 128 + the signal that killed it; crashed
// tells whether that signal is a crash (SEGV, BUS, ILL, FPE, ABRT, TRAP, SYS). False while it runs, for
// an empty record, or when its end cannot be read. Both outs are cleared first.
bool CrashExitCode(ProcessRecord& process, bool& crashed, uint32_t& code);
// Forgets the process (collecting its end if it has ended); the process itself is not affected.
void CloseProcess(ProcessRecord& process);
// True when this process was asked to start without taking focus.
bool StartupShowState();

// ---- Shell and desktop ----

// Hands a URL or file to the desktop's opener as one argument; true when the opener started.
bool OpenWithShell(const std::string& text);
// Opens the folder (a file's containing folder for a file) in the desktop's file manager; returns at once.
void ShowInExplorer(const std::string& path);
// A modal error box when a display is available, else one line on stderr.
void ShowErrorBox(const std::string& caption, const std::string& text);

// ---- Language, time and platform ----

// "ru", "zh" or "en" from the user's locale language.
std::string UserLanguage();
// The local calendar time of seconds since 1970; all zero when the conversion fails.
std::tm LocalTime(int64_t seconds);
double ThreadCpuSeconds();
double ProcessCpuSeconds();
const char* PlatformTag(); // "linux-x64"
const char* ExeSuffix();   // ""
// Does nothing: the updater passes it where a callback is required.
void NoOp(const void* pointer);
} // namespace OS
