#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

/// A write time well in the past, in seconds since 1970.
inline constexpr int64_t kLongAgo = 1'600'000'000;

std::wstring wide(std::string_view utf8);
/// `size` bytes without a short period, the same for the same seed.
std::string patternOf(std::size_t size, unsigned seed = 1);

/// A real folder, edited and inspected behind the libraries' back. Names are UTF-8 paths below it.
class Folder
{
public:
    /// Every file's content by its name; a folder's name ends with '/' and has no content.
    using Contents = std::map<std::string, std::string>;

    /// Creates the folder when it is missing.
    explicit Folder(std::filesystem::path root);

    std::filesystem::path path(std::string_view name = {}) const;
    std::wstring widePath(std::string_view name = {}) const { return wide(path(name).native()); }
    Folder subfolder(std::string_view name) const { return Folder(path(name)); }

    /// Creates missing parents. Without `time` the file is stamped now.
    void write(std::string_view name, std::string_view content,
               std::optional<int64_t> time = {}) const;
    void makeFolder(std::string_view name) const;
    void remove(std::string_view name) const;
    void rename(std::string_view from, std::string_view to) const;
    void link(std::string_view name, const std::filesystem::path &target) const;
    void setTime(std::string_view name, int64_t time) const;
    void setMode(std::string_view name, unsigned mode) const;
    /// The permission bits, a link followed.
    unsigned mode(std::string_view name) const;

    /// Nothing when no file is there.
    std::optional<std::string> read(std::string_view name) const;
    /// A dangling link counts.
    bool has(std::string_view name) const;
    int64_t time(std::string_view name) const;
    Contents contents() const;

private:
    std::filesystem::path m_root;
};

/// A fresh folder that is removed with all it holds.
class TempFolder : public Folder
{
public:
    explicit TempFolder(
        const std::filesystem::path &parent = std::filesystem::temp_directory_path());
    TempFolder(const TempFolder &) = delete;
    ~TempFolder();
};
