#include "provision/extract/gzip_decoder.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace valdrenhof {
namespace {

// Header flag bits (RFC 1952, 2.3.1).
constexpr std::uint8_t kFlagHcrc = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;
constexpr std::uint8_t kFlagReserved = 0xe0;

}  // namespace

GzipDecoder::GzipDecoder(ProgressReader& source)
    : source_(source), in_(new std::uint8_t[kInputPiece]), state_(new inflate_state) {
  isal_inflate_init(state_.get());
  // The header is ours to read; ISA-L takes the raw deflate data and checks
  // the trailer that follows it against the CRC-32 and length it counted.
  state_->crc_flag = ISAL_GZIP_NO_HDR_VER;
}

GzipDecoder::~GzipDecoder() = default;

Result<bool> GzipDecoder::refill() {
  auto n = source_.read({in_.get(), kInputPiece});
  if (!n) return fail(n.error());
  in_pos_ = 0;
  in_len_ = *n;
  return *n > 0;
}

Result<std::uint8_t> GzipDecoder::header_byte(std::uint32_t& crc) {
  if (in_pos_ == in_len_) {
    auto more = refill();
    if (!more) return fail(more.error());
    if (!*more) return fail(std::string(kBadGzipHeader));
  }
  const std::uint8_t b = in_[in_pos_++];
  crc = crc32_gzip_refl(crc, &b, 1);
  return b;
}

Status GzipDecoder::read_header() {
  std::uint32_t crc = 0;
  std::uint8_t fixed[10];
  for (auto& b : fixed) {
    auto v = header_byte(crc);
    if (!v) return fail(v.error());
    b = *v;
  }
  // Magic, deflate as the method, no flag that this format does not define.
  if (fixed[0] != 0x1f || fixed[1] != 0x8b || fixed[2] != 8 || (fixed[3] & kFlagReserved) != 0)
    return fail(std::string(kBadGzipHeader));
  const std::uint8_t flags = fixed[3];

  if (flags & kFlagExtra) {
    std::uint32_t len = 0;
    for (int i = 0; i < 2; ++i) {
      auto v = header_byte(crc);
      if (!v) return fail(v.error());
      len |= static_cast<std::uint32_t>(*v) << (8 * i);
    }
    for (std::uint32_t i = 0; i < len; ++i) {
      if (auto v = header_byte(crc); !v) return fail(v.error());
    }
  }
  for (std::uint8_t text_flag : {kFlagName, kFlagComment}) {
    if (!(flags & text_flag)) continue;
    for (;;) {
      auto v = header_byte(crc);
      if (!v) return fail(v.error());
      if (*v == 0) break;
    }
  }
  if (flags & kFlagHcrc) {
    const std::uint32_t expected = crc & 0xffff;
    std::uint32_t stored = 0;
    for (int i = 0; i < 2; ++i) {
      auto v = header_byte(crc);
      if (!v) return fail(v.error());
      stored |= static_cast<std::uint32_t>(*v) << (8 * i);
    }
    if (stored != expected) return fail(std::string(kBadGzipHeader));
  }
  return {};
}

Result<std::size_t> GzipDecoder::read(std::span<std::uint8_t> out) {
  if (!deferred_.empty()) return fail(deferred_);
  if (phase_ == Phase::done) return 0;
  if (phase_ == Phase::header) {
    if (auto h = read_header(); !h) {
      deferred_ = h.error();
      return fail(deferred_);
    }
    phase_ = Phase::body;
  }

  inflate_state& st = *state_;
  st.next_out = out.data();
  st.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), UINT32_MAX));
  const std::uint32_t room = st.avail_out;
  for (;;) {
    st.next_in = in_.get() + in_pos_;
    st.avail_in = static_cast<std::uint32_t>(in_len_ - in_pos_);
    const std::uint32_t avail_before = st.avail_in;
    const std::uint32_t out_before = st.avail_out;
    const int rc = isal_inflate(&st);
    in_pos_ = in_len_ - st.avail_in;
    if (rc != ISAL_DECOMP_OK) {
      deferred_ = std::string(rc == ISAL_INCORRECT_CHECKSUM ? kGzipChecksum : kCorruptDeflate);
      break;
    }
    if (st.block_state == ISAL_BLOCK_FINISH) {
      phase_ = Phase::done;
      break;
    }
    if (st.avail_out == 0) break;
    if (in_pos_ < in_len_) {
      // ISA-L returns with input left only when the output is full; anything
      // else that makes no headway would spin for ever.
      if (st.avail_in == avail_before && st.avail_out == out_before) {
        deferred_ = std::string(kCorruptDeflate);
        break;
      }
      continue;
    }
    auto more = refill();
    if (!more) {
      deferred_ = more.error();
      break;
    }
    if (!*more) {
      // The file ended early: inside the deflate data, or inside the trailer
      // that should have confirmed it.
      deferred_ = std::string(st.block_state == ISAL_CHECKSUM_CHECK ? kGzipChecksum : kCorruptDeflate);
      break;
    }
  }
  const std::size_t produced = room - st.avail_out;
  if (produced == 0 && !deferred_.empty()) return fail(deferred_);
  return produced;
}

}  // namespace valdrenhof
