// Path string functions. Byte-wise on purpose: paths are UTF-8 and '/' or '\' never occur inside a
// multi-byte sequence, so no decoding is needed.
#include <Quillfern/Core/Path.h>

#include <algorithm>
#include <functional>

namespace Quillfern::Path
{
void NormalizeInPlace(std::string& path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    size_t length = path.size();
    while (length > 1 && path[length - 1] == '/')
        --length;
    path.resize(length);
}

std::string Normalize(std::string_view path)
{
    std::string normalized(path);
    NormalizeInPlace(normalized);
    return normalized;
}

namespace
{
std::string_view ViewOf(const char* text)
{
    return text != nullptr ? std::string_view(text) : std::string_view();
}
} // namespace

std::string Normalize(const char* path)
{
    return Normalize(ViewOf(path));
}

std::string Join(std::string_view base, const char* part)
{
    return Join(base, ViewOf(part));
}

void JoinInPlace(std::string& base, const char* part)
{
    JoinInPlace(base, ViewOf(part));
}

std::string Join(std::string_view base, std::string_view part)
{
    std::string joined;
    joined.reserve(base.size() + 1 + part.size());
    joined.append(base);
    joined += '/';
    joined.append(part);
    NormalizeInPlace(joined);
    return joined;
}

void JoinInPlace(std::string& base, std::string_view part)
{
    // Growing base may move its bytes, so a part that views base itself is copied out first.
    const char* begin = base.data();
    const char* end = base.data() + base.size();
    const bool overlaps = !part.empty() && !std::less<const char*>()(part.data(), begin) &&
                          std::less<const char*>()(part.data(), end);
    if (overlaps)
    {
        const std::string copy(part);
        base += '/';
        base += copy;
    }
    else
    {
        base += '/';
        base.append(part);
    }
    NormalizeInPlace(base);
}

std::string Parent(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string FileName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Extension(std::string_view path)
{
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A leading dot names a hidden file (".profile"), not an extension.
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return std::string(name.substr(dot));
}

bool IsAbsolute(std::string_view path)
{
    return !path.empty() && (path[0] == '/' || (path.size() > 1 && path[1] == ':'));
}
} // namespace Quillfern::Path
