/*
 * Finds one named entry in an in-memory archive and returns its text, checked for size, CRC and
 * UTF-8. The way in is from the back: the end record gives the place of the central directory, the
 * walk over that finds the entry, and the entry points to a local header with the content behind
 * it. Offsets and lengths come from the archive itself, so each is checked against the archive's
 * size before it is used. A name that is not listed gives ZipAbsent, and a refusal gives a
 * ZipMessage.
 */
#include "github_app/zip_reader.h"

#include <zlib.h>

#include <cstdint>

#include "base/text.h"
#include "base/zip.h"

namespace qor_stavel {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kEntrySignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
// The records' fixed parts; names, extra fields and comments follow them. The comment's length is
// a 16-bit field, hence 65535.
constexpr std::size_t kEndSize = 22, kMaxComment = 65535, kEntrySize = 46, kLocalSize = 30;

// Little-endian fields; a read past the end gives 0 and clears `ok`.
struct Bytes {
  std::string_view data;
  // Stays false once cleared, so several reads can be checked together afterwards.
  bool ok = true;
  std::uint32_t u16(std::size_t at) {
    // Subtracting after the first test avoids `at + 2`, which could wrap for a huge offset.
    if (at > data.size() || data.size() - at < 2) return ok = false, 0;
    // Without the casts a byte from 0x80 up could be sign-extended and spoil the upper bits.
    return static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8;
  }
  std::uint32_t u32(std::size_t at) {
    if (at > data.size() || data.size() - at < 4) return ok = false, 0;
    return u16(at) | u16(at + 2) << 16;
  }
};

ZipMessage reason(std::string text) { return {"not a readable zip: " + std::move(text)}; }

// Raw deflate, at most limit + 1 bytes out.
std::variant<std::string, ZipMessage> inflate_raw(std::string_view in, std::size_t limit) {
  z_stream z{};
  // Negative window bits select a bare deflate stream, without zlib's header and checksum; the
  // caller compares the CRC instead.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return reason("the file does not inflate: no inflater");
  // The spare byte makes an overlong stream visible: with a limit of 1048576 it fills 1048577
  // bytes, which no accepted size equals.
  std::string out(limit + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // The whole input is given at once, so a stream that is cut short makes no further progress and
  // ends in Z_BUF_ERROR.
  int rc = Z_OK;
  while (rc == Z_OK && z.avail_out > 0) rc = inflate(&z, Z_NO_FLUSH);
  std::string message = z.msg ? z.msg : zError(rc);
  std::size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  // Z_OK here means the bound was reached: the size check refuses it.
  if (rc == Z_BUF_ERROR) return reason("the file does not inflate: the stream ends early");
  if (rc != Z_OK && rc != Z_STREAM_END) return reason("the file does not inflate: " + message);
  out.resize(produced);
  return out;
}

}  // namespace

ZipText read_zip_text(std::string_view archive, std::string_view name) {
  Bytes b{archive};
  // 1. The end record, searched from the end over the longest comment.
  std::optional<std::size_t> end;
  std::size_t top = archive.size() >= kEndSize ? archive.size() - kEndSize : 0;
  std::size_t bottom = archive.size() > kEndSize + kMaxComment ? archive.size() - kEndSize - kMaxComment : 0;
  // Runs from `top` down to and including `bottom`, and the test before the decrement lets it stop
  // at 0. For 30 bytes `p` goes from 8 to 0.
  for (std::size_t p = top + 1; p-- > bottom;) {
    // A fresh reader, so that a failed probe does not clear `ok` in `b`.
    Bytes probe{archive};
    if (probe.u32(p) == kEndSignature && probe.ok) {
      end = p;
      break;
    }
  }
  if (!end) return reason("no end of central directory");
  // 2. Entries and offset.
  std::uint32_t count = b.u16(*end + 10);
  std::uint32_t offset = b.u32(*end + 16);
  if (!b.ok) return reason("truncated");
  if (count == 0xFFFF || offset == 0xFFFFFFFF) return reason("ZIP64 archives are not read");
  if (count == 0) return ZipAbsent{};
  // 3. The walk.
  std::size_t at = offset;
  for (std::uint32_t i = 0; i < count; ++i) {
    Bytes e{archive};
    if (e.u32(at) != kEntrySignature || !e.ok) return reason("a central directory entry is broken");
    std::uint32_t flags = e.u16(at + 8), method = e.u16(at + 10), crc = e.u32(at + 16);
    std::uint32_t packed = e.u32(at + 20), size = e.u32(at + 24);
    std::uint32_t name_len = e.u16(at + 28), extra_len = e.u16(at + 30), comment_len = e.u16(at + 32);
    std::uint32_t local = e.u32(at + 42);
    // `ok` proves that the 46 fixed bytes are there, since the field at 42 was read, so the
    // subtraction cannot wrap.
    if (!e.ok || archive.size() - at - kEntrySize < name_len) return reason("truncated");
    std::string_view entry_name = archive.substr(at + kEntrySize, name_len);
    // Moved on before the name is compared, so `continue` lands on the next entry. A jump past the
    // end is caught by that entry's signature read.
    at += kEntrySize + name_len + extra_len + comment_len;
    if (entry_name != name) continue;
    // 4. The entry.
    if (flags & 1) return reason("the file is encrypted");
    if (packed == 0xFFFFFFFF || size == 0xFFFFFFFF) return reason("ZIP64 entries are not read");
    if (size > kZipTextLimit)
      return ZipMessage{std::string(name) + " is " + std::to_string(size) + " bytes, more than the " +
                        std::to_string(kZipTextLimit) + " read"};
    Bytes l{archive};
    std::uint32_t sig = l.u32(local);
    // The local header has its own name and extra lengths, which can differ from the directory's,
    // so the content's start is computed from these.
    std::uint32_t lname = l.u16(local + 26), lextra = l.u16(local + 28);
    if (!l.ok || sig != kLocalSignature) return reason("a local header is broken");
    // Widened first, so the sum is not done in 32 bits.
    std::size_t start = std::size_t{local} + kLocalSize + lname + lextra;
    if (start > archive.size() || archive.size() - start < packed) return reason("truncated");
    std::string_view content = archive.substr(start, packed);
    std::string out;
    if (method == 8) {
      auto inflated = inflate_raw(content, kZipTextLimit);
      if (auto* m = std::get_if<ZipMessage>(&inflated)) return *m;
      out = std::move(std::get<std::string>(inflated));
    } else if (method == 0) {
      out = std::string(content);
    } else {
      return reason("compression method " + std::to_string(method) + " is not read");
    }
    // For a stored entry this compares `packed` with `size`; for a deflated one it also refuses
    // output that ran into the bound.
    if (out.size() != size) return reason("the file's size does not match its entry");
    if (orvane::zip::crc32(out) != crc) return reason("the file's CRC does not match its entry");
    if (!orvane::valid_utf8(out)) return ZipMessage{"the file is not UTF-8 text"};
    return out;
  }
  return ZipAbsent{};
}

}  // namespace qor_stavel
