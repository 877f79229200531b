/*
 * Reads the clock, converts instants to and from RFC 3339 text, and compares their ages. An
 * instant is whole seconds since 1970 in UTC plus nanoseconds that count forward from them, also
 * before 1970. Formatting splits the seconds into days and time of day and turns the days into a
 * date with civil_from_days; parsing goes the other way through days_from_civil, after checking
 * the fields' ranges.
 */
#include "instant.hpp"

#include <ctime>

namespace valdrenhof {
namespace {

// Days since 1970-01-01 for a proleptic Gregorian date (H. Hinnant's method).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the end of its year and shifts no later
  // month. For 1970-01-01 this gives year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097
  // + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are moved down by 399 first to land in the
  // era below; yoe then stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives whole years. Day 59 has
  // doe 135139, and (135139 - 92 + 3 - 0) / 365 is 370; doy is then 0, which is 1 March 1970.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they get one year back here.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Digits come out lowest first and are then written in reverse. `width` is a minimum: 7 at width 2
// gives "07", while a longer number is written whole.
void put_digits(std::string& out, std::uint64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

// Reads exactly `n` decimal digits at `pos`.
bool take_digits(std::string_view s, std::size_t& pos, int n, unsigned& value) {
  if (pos + static_cast<std::size_t>(n) > s.size()) return false;
  // On failure `pos` stays put, but `value` may hold part of a number.
  value = 0;
  for (int i = 0; i < n; ++i) {
    const char c = s[pos + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  pos += static_cast<std::size_t>(n);
  return true;
}

bool take_char(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

Instant now_utc() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::string format_rfc3339(Instant t) {
  std::int64_t days = t.seconds / 86400;
  std::int64_t secs = t.seconds % 86400;
  // The remainder of a negative number is negative, so a day is borrowed. For -1 second, 0 days
  // and -1 become -1 day and 86399, which is 1969-12-31T23:59:59Z.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  const Civil c = civil_from_days(days);
  std::string out;
  out.reserve(32);
  if (c.year >= 0 && c.year <= 9999) {
    put_digits(out, static_cast<std::uint64_t>(c.year), 4);
  } else {
    // A year written with a sign is not read back by parse_rfc3339, which wants four digits first.
    out.push_back(c.year < 0 ? '-' : '+');
    put_digits(out, static_cast<std::uint64_t>(c.year < 0 ? -c.year : c.year), 4);
  }
  out.push_back('-');
  put_digits(out, c.month, 2);
  out.push_back('-');
  put_digits(out, c.day, 2);
  out.push_back('T');
  put_digits(out, static_cast<std::uint64_t>(secs / 3600), 2);
  out.push_back(':');
  put_digits(out, static_cast<std::uint64_t>(secs / 60 % 60), 2);
  out.push_back(':');
  put_digits(out, static_cast<std::uint64_t>(secs % 60), 2);
  // Uses the shortest of 3, 6 or 9 digits that loses nothing: 500000000 gives ".500", 250000 gives
  // ".000250" and 1500 gives ".000001500".
  if (t.nanos != 0) {
    out.push_back('.');
    if (t.nanos % 1'000'000 == 0) {
      put_digits(out, t.nanos / 1'000'000, 3);
    } else if (t.nanos % 1'000 == 0) {
      put_digits(out, t.nanos / 1'000, 6);
    } else {
      put_digits(out, t.nanos, 9);
    }
  }
  out.push_back('Z');
  return out;
}

std::optional<Instant> parse_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  unsigned year, month, day, hour, minute, second;
  if (!take_digits(s, pos, 4, year) || !take_char(s, pos, '-') ||
      !take_digits(s, pos, 2, month) || !take_char(s, pos, '-') ||
      !take_digits(s, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!take_digits(s, pos, 2, hour) || !take_char(s, pos, ':') ||
      !take_digits(s, pos, 2, minute) || !take_char(s, pos, ':') ||
      !take_digits(s, pos, 2, second)) {
    return std::nullopt;
  }
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are below the nanosecond and are dropped.
      if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".5" is read as 5 and multiplied by ten eight
    // times, giving 500000000.
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool negative = s[pos] == '-';
    ++pos;
    unsigned oh, om;
    if (!take_digits(s, pos, 2, oh) || !take_char(s, pos, ':') || !take_digits(s, pos, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    // Subtracted from the local time below, so 12:00:00+02:00 has offset 7200 and becomes 10:00:00
    // UTC.
    offset = (static_cast<std::int64_t>(oh) * 60 + om) * 60;
    if (negative) offset = -offset;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The month is tested first, because days_in_month may only be called with a valid one.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  // A leap second (:60) is read as the first instant of the next minute.
  const std::int64_t secs = days_from_civil(year, month, day) * 86400 +
                            static_cast<std::int64_t>(hour) * 3600 +
                            static_cast<std::int64_t>(minute) * 60 + second - offset;
  return Instant{secs, nanos};
}

bool older_than(Instant now, Instant then, std::int64_t limit_seconds) {
  std::int64_t age_s = now.seconds - then.seconds;
  std::int64_t age_ns = static_cast<std::int64_t>(now.nanos) - static_cast<std::int64_t>(then.nanos);
  // Borrows a second: from 8.9 to 10.2 the differences are 2 s and -700000000 ns, which become 1 s
  // and 300000000 ns. An age of exactly the limit is not older, nor is a `then` in the future when
  // the limit is zero or more.
  if (age_ns < 0) {
    age_s -= 1;
    age_ns += 1'000'000'000;
  }
  return age_s > limit_seconds || (age_s == limit_seconds && age_ns > 0);
}

}  // namespace valdrenhof
