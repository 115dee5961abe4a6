// Row updates of array files. Each update reads the whole file, writes the new content to a
// temporary file created exclusively in the same folder, syncs it and renames it over the file:
// the file is either left as it was or replaced whole, and mappings of the old file stay valid.
#include "nd/io/array_file.hpp"

#include "nd/impl/dynamic_array.hpp"
#include "runtime/base/system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>

namespace nd {

namespace {

constexpr std::string_view name_characters = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t name_length = 100;

std::string random_name() {
    thread_local std::uniform_int_distribution<std::size_t> pick(0, name_characters.size() - 1);
    std::string name(name_length, '0');
    for (char& c : name) {
        c = name_characters[pick(base::random_engine())];
    }
    return name;
}

// Writes everything it is given to a file descriptor; a failed write fails the stream.
class fd_streambuf final : public std::streambuf {
public:
    explicit fd_streambuf(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof(buffer_)); }
    int error() const noexcept { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (!drain_()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (n >= static_cast<std::streamsize>(sizeof(buffer_))) {
            return drain_() && write_all_(s, static_cast<std::size_t>(n)) ? n : 0;
        }
        return std::streambuf::xsputn(s, n);
    }
    int sync() override { return drain_() ? 0 : -1; }

private:
    bool drain_() {
        const auto n = static_cast<std::size_t>(pptr() - pbase());
        setp(buffer_, buffer_ + sizeof(buffer_));
        return write_all_(buffer_, n);
    }
    bool write_all_(const char* s, std::size_t n) {
        while (n > 0 && error_ == 0) {
            const ssize_t done = ::write(fd_, s, n);
            if (done < 0) {
                if (errno != EINTR) {
                    error_ = errno;
                }
                continue;
            }
            s += done;
            n -= static_cast<std::size_t>(done);
        }
        return error_ == 0;
    }

    int fd_;
    int error_ = 0;
    char buffer_[1 << 16];
};

// A new file next to the target, created exclusively (never through a planted link) and removed
// again unless it was renamed over the target.
class temporary_file {
public:
    explicit temporary_file(const std::string& target) {
        const std::filesystem::path folder = std::filesystem::path(target).parent_path();
        struct stat target_stat {};
        const mode_t mode = ::stat(target.c_str(), &target_stat) == 0 ? (target_stat.st_mode & 0777) : 0644;
        for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            path_ = (folder / random_name()).string();
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd_ < 0 && errno != EEXIST) {
                break;
            }
        }
        if (fd_ < 0) {
            throw invalid_operation("Can't open specified file for writing.");
        }
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    ~temporary_file() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!renamed_) {
            ::unlink(path_.c_str());
        }
    }

    int fd() const noexcept { return fd_; }
    const std::string& path() const noexcept { return path_; }

    // Sync and close the file, then rename it over the target.
    void commit(const std::string& target) {
        if (::fsync(fd_) != 0) {
            throw exception("Can't sync '{}': {}", path_, std::strerror(errno));
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            throw exception("Can't close '{}': {}", path_, std::strerror(errno));
        }
        std::filesystem::rename(path_, target);
        renamed_ = true;
        // Make the rename itself durable.
        const std::filesystem::path folder = std::filesystem::path(target).parent_path();
        const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }

private:
    std::string path_;
    int fd_ = -1;
    bool renamed_ = false;
};

// Rewrite the file with the new shape; write_rows writes the rows through the writer.
template <class F>
void rewrite(const std::string& path, const array& old, const qen::shape& shape, F&& write_rows) {
    temporary_file temp(path);
    fd_streambuf buffer(temp.fd());
    std::ostream stream(&buffer);
    array_stream_writer writer(stream, shape, old.dtype(), old.is_dynamic());
    write_rows(writer);
    writer.finish();
    stream.flush();
    if (!stream || buffer.error() != 0) {
        throw exception("Can't write '{}': {}", temp.path(), std::strerror(buffer.error() != 0 ? buffer.error() : EIO));
    }
    temp.commit(path);
}

void check_index(std::int64_t index, std::int64_t rows) {
    if (index < 0 || index >= rows) {
        throw invalid_operation(fmt::format("Index {} is out of range [0-{}]", index, rows));
    }
}

void write_run(array_stream_writer& writer, const array& old, std::int64_t first, std::int64_t last) {
    if (first < last) {
        writer.write(old.range(first, last));
    }
}

}  // namespace

void array_file_update(const std::string& path, const array& a) {
    const array old = array_file_load(path, false);
    const qen::shape shape = full_shape(old).with_front(old.size() + a.size());
    rewrite(path, old, shape, [&](array_stream_writer& writer) {
        writer.write(old);
        writer.write(a);
    });
}

void array_file_remove_rows(const std::string& path, std::vector<std::int64_t> indices) {
    std::sort(indices.begin(), indices.end());
    const array old = array_file_load(path, false);
    const std::int64_t rows = old.size();
    const qen::shape shape = full_shape(old).with_front(rows - static_cast<std::int64_t>(indices.size()));
    rewrite(path, old, shape, [&](array_stream_writer& writer) {
        std::int64_t next = 0;
        for (const std::int64_t o : indices) {
            check_index(o, rows);
            write_run(writer, old, next, o);
            next = o + 1;
        }
        write_run(writer, old, next, rows);
    });
}

void array_file_set_rows(const std::string& path, const array& values, std::vector<std::int64_t> indices) {
    std::sort(indices.begin(), indices.end());
    const array old = array_file_load(path, false);
    const std::int64_t rows = old.size();
    const std::int64_t replaced = values.size();
    if (static_cast<std::int64_t>(indices.size()) < replaced) {
        throw invalid_operation(fmt::format("{} rows given for {} indices", replaced, indices.size()));
    }
    rewrite(path, old, full_shape(old), [&](array_stream_writer& writer) {
        std::int64_t next = 0;
        for (std::int64_t k = 0; k < replaced; ++k) {
            const std::int64_t o = indices[static_cast<std::size_t>(k)];
            check_index(o, rows);
            write_run(writer, old, next, o);
            writer.write(make_dynamic_array(std::vector<array>{values[k]}));
            next = o + 1;
        }
        write_run(writer, old, next, rows);
    });
}

}  // namespace nd
