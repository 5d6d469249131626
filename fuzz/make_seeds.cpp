// Writes the seed corpus of every fuzz target: small WAV files, sound files,
// list files, module streams and codec runs of the kinds the tests use.
// Usage: make_seeds DIR  (makes DIR/<target>/<seed> for each target)
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Root folder for the whole corpus. main sets it before the first Seed call, and Seed builds each
// path from it.
std::string gDir;

// Makes the target's folder on each call, so from a target's second seed on mkdir finds it there
// and its result is not looked at. It makes one level only, so gDir itself must exist first. A
// rerun overwrites seeds of the same name.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  ::mkdir((gDir + "/" + target).c_str(), 0755);
  std::ofstream out(gDir + "/" + target + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Masks to 16 bits, low byte first: 0x1234 becomes 34 12.
std::string Le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::string Be16(unsigned v) { return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }

// ------------------------------------------------------------------ WAV

std::string Chunk(const std::string& id, const std::string& body, bool pad = true) {
  std::string c = id + Le32(static_cast<uint32_t>(body.size())) + body;
  // The size field counts the body without the pad byte: "abc" gives size 3 and 12 bytes in all.
  // pad = false leaves the next chunk at an odd offset.
  if (pad && body.size() % 2) c += '\0';
  return c;
}
std::string Fmt(unsigned tag = 1, unsigned channels = 1, uint32_t rate = 8000, unsigned align = 2, unsigned extra = 0) {
  // Bits per sample follow from align and channels: 4 bytes over 2 channels give 16, and 4 over 1
  // give 32. channels must not be 0.
  std::string body = Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(8 * align / channels);
  // With extra = 0 the body stays at 16 bytes, without a size field for the extension; 22 gives 16
  // + 2 + 22 = 40.
  if (extra) body += Le16(extra) + std::string(extra, '\0');
  return Chunk("fmt ", body);
}
std::string Tone(int samples) {
  std::string pcm;
  // The cast through int and the mask turn a negative sample into its 16-bit two's complement. A
  // sample takes two bytes, so Tone(300) is 600 bytes.
  for (int i = 0; i < samples; ++i) pcm += Le16(static_cast<unsigned>(static_cast<int>(9000 * std::sin(i * 0.07))) & 0xFFFF);
  return pcm;
}
std::string Riff(const std::string& chunks) { return "RIFF" + Le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks; }

void WavSeeds() {
  const uint32_t rates[] = {6000, 8000, 11025, 12000, 16000};
  for (uint32_t r : rates) Seed("wav", "mono-" + std::to_string(r), Riff(Fmt(1, 1, r) + Chunk("data", Tone(300))));
  Seed("wav", "list-before-fmt", Riff(Chunk("LIST", "INFOISFT" + Le32(6) + "Lavf6") + Fmt() + Chunk("data", Tone(100))));
  Seed("wav", "fact-between", Riff(Fmt(1, 1, 16000, 2, 0) + Chunk("fact", Le32(70)) + Chunk("data", Tone(70))));
  Seed("wav", "odd-chunk-padded", Riff(Fmt() + Chunk("junk", "abc") + Chunk("data", Tone(64))));
  Seed("wav", "odd-chunk-unpadded", Riff(Fmt() + Chunk("junk", "abc", false) + Chunk("data", Tone(64))));
  // Spelled out by hand because Fmt leaves out the extension size when it is 0, and this body
  // needs it to reach 18 bytes.
  Seed("wav", "fmt-18", Riff(Chunk("fmt ", Le16(1) + Le16(1) + Le32(8000) + Le32(16000) + Le16(2) + Le16(16) + Le16(0)) + Chunk("data", Tone(80))));
  Seed("wav", "extensible", Riff(Fmt(0xFFFE, 1, 8000, 2, 22) + Chunk("data", Tone(80))));
  Seed("wav", "stereo", Riff(Fmt(1, 2, 8000, 4) + Chunk("data", Tone(80))));
  Seed("wav", "8-bit", Riff(Fmt(1, 1, 8000, 1) + Chunk("data", std::string(200, '\x80'))));
  Seed("wav", "float", Riff(Fmt(3, 1, 8000, 4) + Chunk("data", Tone(80))));
  Seed("wav", "22050", Riff(Fmt(1, 1, 22050) + Chunk("data", Tone(80))));
  Seed("wav", "data-before-fmt", Riff(Chunk("data", Tone(80)) + Fmt()));
  // Here and in the next three seeds a chunk header is written without Chunk, which would put in
  // the true size.
  Seed("wav", "data-claims-more", Riff(Fmt() + "data" + Le32(100000) + Tone(80)));
  // One below the 100 bytes an accepted file must have, although 120 bytes of audio follow.
  Seed("wav", "data-size-99", Riff(Fmt() + "data" + Le32(99) + Tone(60)));
  // As a signed 32-bit number this size is negative.
  Seed("wav", "data-size-negative", Riff(Fmt() + "data" + Le32(0x80000000u) + Tone(60)));
  Seed("wav", "chunk-overruns", Riff(Fmt() + "LIST" + Le32(0xFFFFFFF0u) + Tone(60)));
  Seed("wav", "127-bytes", Riff(Fmt() + Chunk("data", Tone(40))).substr(0, 127));
}

// ------------------------------------------------------------ sound file

std::string Sound(int code, const std::string& data, char fourth = ' ') {
  std::string s = {'B', 'I', 'N', fourth, static_cast<char>(code)};
  // Zeros fill bytes 5 to 15, so data starts at byte 16, where the download expects it.
  s.resize(16, '\0');
  return s + data;
}
std::string Codes(std::size_t n) {
  std::string s;
  uint32_t x = 7;
  // A generator with a fixed start: every call gives the same bytes, so the corpus is the same on
  // each run. The product wraps at 32 bits, and the top byte is taken because the low bits of such
  // a generator repeat soon.
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  return s;
}

void SoundSeeds() {
  for (int code = 0; code < 6; ++code) Seed("sound_file", "page-code" + std::to_string(code), Sound(code, Codes(256)));
  Seed("sound_file", "header-only", Sound(1, ""));
  Seed("sound_file", "17-bytes", Sound(3, "\x11"));
  Seed("sound_file", "19-bytes", Sound(3, "\x11\x11\x11"));
  Seed("sound_file", "20-bytes", Sound(2, "\x77\x77\x83\x80"));
  Seed("sound_file", "no-space", Sound(1, Codes(256), 'x'));
  // Four pages of 256 bytes and one byte over.
  Seed("sound_file", "1025-data", Sound(0, Codes(1025)));
  Seed("sound_file", "2048-data", Sound(3, Codes(2048)));
  Seed("sound_file", "short", "BIN");
}

// ------------------------------------------------------------- list file

void ListSeeds() {
  Seed("list_import", "one", "download\\a.bin\r\n");
  Seed("list_import", "several", "download\\a.bin\r\ndownload\\e.bin\r\n\r\ndownload\\声音.bin\r\n");
  // C9 opens a two-byte UTF-8 sequence, but F9 is no tail byte, so this line is not valid UTF-8.
  Seed("list_import", "code-page-936", "download\\\xC9\xF9\xD2\xF4.bin\r\ndownload\\a.bin\r\n");
  Seed("list_import", "cr-eats-a-byte", "download\\a.bin\rdownload\\a.bin\r\n");
  Seed("list_import", "last-without-cr", "download\\a.bin\r\ndownload\\b.bin");
  Seed("list_import", "refused", "download\\a.bin\r\ndownload\\b.bin\r\ndownload\\a.bin\r\n");
  Seed("list_import", "short-file", "download\\c.bin\r\n");
  Seed("list_import", "rate-code-4", "download\\d.bin\r\n");
  Seed("list_import", "no-space-is-fine", "download\\x.bin\r\n");
  Seed("list_import", "directory", "download\\sub\r\n");
  // The explicit length, 18, carries the text past its NUL; a plain literal would end there.
  Seed("list_import", "nul", std::string("download\\a.bin\0x\r\n", 18));
  Seed("list_import", "overlong", std::string(1100, 'a') + "\r\ndownload\\a.bin\r\n");
  std::string many;
  for (int i = 0; i < 255; ++i) many += "download\\a.bin\r\n";
  Seed("list_import", "255-lines", many);
  Seed("list_import", "empty", "");
  // UTF-16 as Notepad's "Unicode" and PowerShell 5 save it, and big-endian.
  const std::u16string utf16 = u"download\\a.bin\r\ndownload\\声音.bin\r\n\r\ndownload\\\U00020000\r\ndownload\\b.bin";
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  for (const char16_t u : utf16) {
    // The loop goes by 16-bit units, so U+20000 is written as its two surrogates, D840 and DC00,
    // each in the file's byte order.
    le += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    be += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
  }
  Seed("list_import", "utf-16le", le);
  Seed("list_import", "utf-16be", be);
}

// ------------------------------------------------------- module streams

std::string PageFrame(unsigned page, const std::string& data) {
  std::string f = "\x55\xAA\x03" + Be16(page) + data;
  unsigned sum = 0;
  // The sum leaves out 55 AA and takes in type, page number and data, as Model::Page adds them up.
  // The unsigned cast keeps bytes from 0x80 up from counting as negative. A frame with 256 data
  // bytes is 262 long.
  for (std::size_t i = 2; i < f.size(); ++i) sum += static_cast<unsigned char>(f[i]);
  return f + static_cast<char>(sum & 0xFF);
}

// A directory entry to lay down; a negative code leaves its slot unused.
struct Entry {
  int code;
  unsigned start, count;
};

// The directory pages of entries, then the data pages up to the furthest end.
std::string Stream(const std::vector<Entry>& entries) {
  // Sixteen pages of 0xFF. An entry whose first byte stays 0xFF counts as unused.
  std::string dir(4096, '\xFF');
  dir[0] = '\x55';
  dir[1] = '\xAA';
  dir[2] = static_cast<char>(entries.size());
  // Data pages start after the 16 directory pages, so an empty directory yields those frames
  // alone.
  unsigned end = 16;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.code < 0) continue;
    // Entries are 8 bytes each from offset 8. {2, 19, 2} at index 1 puts 02 00 13 00 02 at offset
    // 16; the last three bytes stay 0xFF.
    dir.replace(8 + 8 * i, 5, std::string(1, static_cast<char>(e.code)) + Be16(e.start) + Be16(e.count));
    if (e.count > 0) end = std::max(end, e.start + e.count);
  }
  std::string s;
  for (unsigned p = 0; p < 16; ++p) s += PageFrame(p, dir.substr(256 * p, 256));
  // Pages in a gap between entries are sent too, since the upload reads one ascending run. Codes
  // repeats itself, so the page number in front is what tells the pages apart.
  for (unsigned p = 16; p < end; ++p) s += PageFrame(p, Codes(256).replace(0, 2, Be16(p)));
  return s;
}

void UploadSeeds() {
  const std::string three = Stream({{1, 16, 3}, {2, 19, 2}, {0, 21, 1}});
  // The two bytes in front are the target's chunk size index and pauses; their length is given
  // because they hold NULs. Index 0 means one byte a read.
  Seed("upload_stream", "three-sounds-bytewise", std::string("\x00\x00", 2) + three);
  Seed("upload_stream", "three-sounds-in-frames", std::string("\x07\x00", 2) + three);
  // 0x29 means 9 empty reads before every third chunk of 64 bytes, which the tenth try still gets
  // past.
  Seed("upload_stream", "three-sounds-paused", std::string("\x05\x29", 2) + three);
  Seed("upload_stream", "gap-and-empty-entry", std::string("\x09\x00", 2) + Stream({{1, 16, 2}, {3, 20, 0}, {2, 22, 1}}));
  Seed("upload_stream", "unused-below-last", std::string("\x06\x00", 2) + Stream({{-1, 0, 0}, {-1, 0, 0}, {3, 16, 2}}));
  Seed("upload_stream", "empty-directory", std::string("\x06\x00", 2) + Stream({}));
  Seed("upload_stream", "out-of-page-order", std::string("\x07\x00", 2) + Stream({{1, 30, 2}, {2, 16, 10}, {3, 26, 4}}));
  // Entry 1 covers pages 14 to 18: two directory pages, page 17 shared with entry 2 and page 18
  // with entry 0.
  Seed("upload_stream", "shared-pages-and-directory", std::string("\x07\x00", 2) + Stream({{1, 18, 2}, {2, 14, 5}, {0, 17, 1}}));
  std::string bad = three;
  // Changes a data byte in the frame of page 17, within the first sound, and leaves the checksum
  // as it was.
  bad[262 * 17 + 100] ^= 0x5A;
  Seed("upload_stream", "bad-checksum", std::string("\x01\x00", 2) + bad);
  // Ends 40 bytes into the frame of page 18: the head and 35 data bytes.
  Seed("upload_stream", "stops-part-way", std::string("\x02\x00", 2) + three.substr(0, 262 * 18 + 40));
  // 0x4C puts 12 empty reads before every fifth byte, more than the ten tries a byte gets, so the
  // first frame's head already fails.
  Seed("upload_stream", "long-pause", std::string("\x00\x4C", 2) + three.substr(0, 262 * 3));
}

// ----------------------------------------------------------------- codec

void CodecSeeds() {
  Seed("adpcm", "reset-silence", std::string(3, '\0') + std::string(64, '\0'));
  Seed("adpcm", "full-scale", std::string("\x53\xFF\x1F", 3) + std::string(64, '\x7F') + std::string(64, '\x80'));
  // The length 3 is given because the prefix holds a NUL.
  Seed("adpcm", "tone", std::string("\x10\x00\x20", 3) + Tone(200));
  Seed("adpcm", "codes", std::string("\x00\x00\x00", 3) + "\x77\x77\x83\x80\xFF\x00" + std::string(32, '\x77'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  // Must come before the seed functions, which can run in any order among themselves.
  gDir = argv[1];
  ::mkdir(gDir.c_str(), 0755);
  WavSeeds();
  SoundSeeds();
  ListSeeds();
  UploadSeeds();
  CodecSeeds();
  return 0;
}
