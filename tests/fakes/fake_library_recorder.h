// What the fake screen reader libraries share: the switch a test flips at run time
// and the record of every call. Everything here has internal linkage, so that each
// fake exports nothing but its own functions.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace fake {
namespace {

// The content of the file named by the environment variable, without surrounding
// white space, compared with `word`. Read anew at every call, so that a test can
// switch the fake while the bridge runs. No variable or no file means "no".
bool control_says(const char* variable, const char* word) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') return false;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char content[64] = {};
  const std::size_t length = std::fread(content, 1, sizeof content - 1, file);
  std::fclose(file);
  std::size_t begin = 0;
  std::size_t end = length;
  while (begin < end && std::strchr(" \t\r\n", content[begin]) != nullptr) ++begin;
  while (end > begin && std::strchr(" \t\r\n", content[end - 1]) != nullptr) --end;
  const std::size_t word_length = std::strlen(word);
  return end - begin == word_length && std::memcmp(content + begin, word, word_length) == 0;
}

// Whether the file named by the environment variable exists (can be opened).
inline bool control_exists(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') return false;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// NUL-terminated UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
struct Utf8 {
  char* text = nullptr;
  Utf8(const Utf8&) = delete;
  Utf8& operator=(const Utf8&) = delete;
  explicit Utf8(const char16_t* wide) {
    std::size_t units = 0;
    while (wide[units] != 0) ++units;
    text = static_cast<char*>(std::malloc(units * 3 + 1));
    if (text == nullptr) std::abort();
    char* out = text;
    for (std::size_t i = 0; i < units; ++i) {
      unsigned long c = wide[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
      }
      if (c < 0x80) {
        *out++ = static_cast<char>(c);
      } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
      } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    *out = '\0';
  }
  ~Utf8() { std::free(text); }
};

// Appends "<monotonic nanoseconds>\t<first>[\t<second>[\t<third>[\t<fourth>]]]\n" to the file named
// by the environment variable and closes it at once, so that a reader sees every call
// as soon as it has been made, in order, even when the process is killed, and a test
// may empty or remove the file between calls.
inline bool recording(const char* variable) {
  const char* path = std::getenv(variable);
  return path != nullptr && *path != '\0';
}

void record(const char* variable, const char* first, const char* second = nullptr, const char* third = nullptr,
            const char* fourth = nullptr) {
  if (!recording(variable)) return;
  const char* path = std::getenv(variable);
  const long long now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return;
  std::fprintf(file, "%lld\t%s", now, first);
  if (second != nullptr) std::fprintf(file, "\t%s", second);
  if (third != nullptr) std::fprintf(file, "\t%s", third);
  if (fourth != nullptr) std::fprintf(file, "\t%s", fourth);
  std::fputc('\n', file);
  std::fclose(file);
}

// Records "load <file name>" when the library is loaded and "unload <file name>" when
// it is released, so that a test can see that nothing is kept loaded.
struct LoadRecorder {
  const char* variable;
  const char* file_name;
  LoadRecorder(const char* v, const char* f) : variable(v), file_name(f) { record(variable, "load", file_name); }
  ~LoadRecorder() { record(variable, "unload", file_name); }
  LoadRecorder(const LoadRecorder&) = delete;
  LoadRecorder& operator=(const LoadRecorder&) = delete;
};

// A library whose call does not return, on command: the file named by `variable` may
// hold "<export> <seconds>" or "<export> forever". The next call of that export records
// "hang <export>" to `log`, removes the file (so the call after it runs as usual) and
// sleeps that long, or until the process ends. A caller looks at the variable once per
// load (variable_set), so that a burst pays nothing for the switch.
inline bool variable_set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

inline void hang_if_told(const char* variable, const char* log, const char* function) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') return;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return;
  char content[128] = {};
  const std::size_t length = std::fread(content, 1, sizeof content - 1, file);
  std::fclose(file);
  content[length] = '\0';
  const std::size_t name_length = std::strlen(function);
  if (std::strncmp(content, function, name_length) != 0 || content[name_length] != ' ') return;
  std::remove(path);
  record(log, "hang", function);
  const char* how_long = content + name_length + 1;
  if (std::strncmp(how_long, "forever", 7) == 0) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(std::atof(how_long) * 1000)));
}

}  // namespace
}  // namespace fake
