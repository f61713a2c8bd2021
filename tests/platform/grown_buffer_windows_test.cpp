// The buffer that grows for a Windows call: the two ways Windows says "too small" (the
// size it needs, or a text cut to the buffer), a text that grows between two calls,
// and the bound. Also through the real call behind environment_value.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment_windows.h"
#include "platform/support_windows.h"

namespace ta {
namespace {

enum class TooSmall { asks_size_with_nul, cuts_to_buffer };

// A call as Windows makes it, over a text whose length changes from call to call.
struct FakeCall {
  std::vector<std::size_t> lengths;  // the text's length at each call; the last one stays
  TooSmall convention;
  std::size_t calls = 0;

  DWORD operator()(wchar_t* buffer, DWORD size) {
    const std::size_t length = lengths[std::min(calls, lengths.size() - 1)];
    ++calls;
    if (length < size) {
      std::wstring(length, L'x').copy(buffer, length);
      buffer[length] = L'\0';
      return static_cast<DWORD>(length);
    }
    if (convention == TooSmall::asks_size_with_nul) return static_cast<DWORD>(length + 1);
    std::wstring(size - 1, L'x').copy(buffer, size - 1);
    buffer[size - 1] = L'\0';
    return size;
  }
};

TEST(GrownBuffer, EveryLengthUpToTheBoundComesWhole) {
  struct Case {
    const char* name;
    std::vector<std::size_t> lengths;
    std::optional<std::size_t> expected;
  };
  // clang-format off
  const Case cases[] = {
      {"short",                        {5},                5},
      {"one less than the first size", {MAX_PATH - 1},     MAX_PATH - 1},
      {"exactly the first size",       {MAX_PATH},         MAX_PATH},
      {"much longer",                  {5000},             5000},
      {"the longest there is",         {32767},            32767},
      {"grows between two calls",      {300, 700, 20000},  20000},
      {"longer than any Windows text", {32768},            std::nullopt},
      {"the call fails",               {0},                std::nullopt},
  };
  // clang-format on
  for (const auto convention : {TooSmall::asks_size_with_nul, TooSmall::cuts_to_buffer}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (convention == TooSmall::cuts_to_buffer ? ", cut" : ", asked"));
      FakeCall call{c.lengths, convention};
      const auto text = grown_buffer_text([&call](wchar_t* buffer, DWORD size) { return call(buffer, size); });
      if (!c.expected) {
        EXPECT_FALSE(text.has_value());
        continue;
      }
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(*text, std::wstring(*c.expected, L'x'));
    }
  }
}

TEST(GrownBuffer, AnEnvironmentValueOfAnyLengthIsReadWhole) {
  for (const std::size_t length : {std::size_t{1}, std::size_t{MAX_PATH}, std::size_t{20000}}) {
    SCOPED_TRACE(length);
    std::wstring value(length, L'v');
    value.front() = L'a';
    value.back() = L'z';
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TA_GROWN_BUFFER_TEST", value.c_str()));
    EXPECT_EQ(environment_value(L"TA_GROWN_BUFFER_TEST"), value);
  }
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TA_GROWN_BUFFER_TEST", nullptr));
  EXPECT_EQ(environment_value(L"TA_GROWN_BUFFER_TEST"), L"");
}

}  // namespace
}  // namespace ta
