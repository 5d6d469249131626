#include "convert/audio_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "files/file_routines.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace {

// Codecs that lose nothing in time (PCM of every kind) end exactly where
// their header says; the others may end a few frames short of a header's
// rounded figure (encoder delay, padding), so they are let off up to this.
constexpr double kLossyEndSlack = 0.1;  // seconds

// A WAV "data" size that streaming writers put in a header they cannot go
// back to fill in (0, all ones, or sox's 0x7FFFF000): no length announced.
bool WavSizeUnknown(uint32_t size) { return size == 0 || size >= 0x7FFFF000u; }

uint32_t Le32(const unsigned char* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The byte count a RIFF WAVE file's "data" chunk announces, read from the
// file's own header; -1 when it announces none. Needed where the file ends
// before its data does: FFmpeg's WAV reader then takes no length from the
// header and reads to the end, as if the file were whole.
int64_t WavDataBytes(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return -1;
  int64_t bytes = -1;
  unsigned char head[12];
  if (std::fread(head, 1, 12, file) == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
    // Chunks before the data are few and small (fmt, fact, LIST, bext, JUNK).
    for (int chunks = 0; chunks < 64 && std::fread(head, 1, 8, file) == 8; ++chunks) {
      const uint32_t size = Le32(head + 4);
      if (std::memcmp(head, "data", 4) == 0) {
        if (!WavSizeUnknown(size)) bytes = size;
        break;
      }
      // A chunk of odd size is followed by a pad byte.
      if (std::fseek(file, static_cast<long>(size) + (size & 1), SEEK_CUR) != 0) break;
    }
  }
  std::fclose(file);
  return bytes;
}

template <typename T>
float Scaled(T v);
template <>
float Scaled(uint8_t v) {
  return (static_cast<int>(v) - 128) * (1.0f / 128);
}
template <>
float Scaled(int16_t v) {
  return v * (1.0f / 32768);
}
template <>
float Scaled(int32_t v) {
  return static_cast<float>(v * (1.0 / 2147483648.0));
}
template <>
float Scaled(int64_t v) {
  return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
}
template <>
float Scaled(float v) {
  return v;
}
template <>
float Scaled(double v) {
  return static_cast<float>(v);
}

// Equal weight for every channel: their mean, so that a sound present
// alike in every channel keeps its level.
template <typename T>
void Mix(const AVFrame* f, int channels, bool planar, float* out) {
  const int n = f->nb_samples;
  if (channels == 1) {
    const T* s = reinterpret_cast<const T*>(f->extended_data[0]);
    for (int i = 0; i < n; ++i) out[i] = Scaled<T>(s[i]);
    return;
  }
  const float w = 1.0f / static_cast<float>(channels);
  if (planar) {
    for (int i = 0; i < n; ++i) out[i] = 0;
    for (int c = 0; c < channels; ++c) {
      const T* s = reinterpret_cast<const T*>(f->extended_data[c]);
      for (int i = 0; i < n; ++i) out[i] += Scaled<T>(s[i]);
    }
    for (int i = 0; i < n; ++i) out[i] *= w;
    return;
  }
  const T* s = reinterpret_cast<const T*>(f->extended_data[0]);
  if (channels == 2) {
    for (int i = 0; i < n; ++i) out[i] = (Scaled<T>(s[2 * i]) + Scaled<T>(s[2 * i + 1])) * 0.5f;
    return;
  }
  for (int i = 0; i < n; ++i) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += Scaled<T>(s[i * channels + c]);
    out[i] = sum * w;
  }
}

bool FloatFormat(int format) {
  const AVSampleFormat packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format));
  return packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
}

// The first sample of block that is infinite or not a number; block.size()
// when there is none. A float file can hold them, and one of them would
// make the peak infinite and every gain derived from it 0 (all silence).
// Looked for in float input only, where a compare per sample is little
// beside the resampling.
std::size_t FirstNonFinite(const std::vector<float>& block) {
  return static_cast<std::size_t>(
      std::find_if(block.begin(), block.end(), [](float v) { return !std::isfinite(v); }) - block.begin());
}

bool MixToMono(const AVFrame* f, std::vector<float>& block) {
  const int channels = f->ch_layout.nb_channels;
  const auto format = static_cast<AVSampleFormat>(f->format);
  if (channels < 1 || f->nb_samples < 0) return false;
  block.resize(static_cast<std::size_t>(f->nb_samples));
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: Mix<uint8_t>(f, channels, planar, block.data()); return true;
    case AV_SAMPLE_FMT_S16: Mix<int16_t>(f, channels, planar, block.data()); return true;
    case AV_SAMPLE_FMT_S32: Mix<int32_t>(f, channels, planar, block.data()); return true;
    case AV_SAMPLE_FMT_S64: Mix<int64_t>(f, channels, planar, block.data()); return true;
    case AV_SAMPLE_FMT_FLT: Mix<float>(f, channels, planar, block.data()); return true;
    case AV_SAMPLE_FMT_DBL: Mix<double>(f, channels, planar, block.data()); return true;
    default: return false;
  }
}

}  // namespace

struct AudioSource::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int rate = 0;
  int64_t announced = -1;  // samples the header promises; -1 when it promises none
  int64_t slack = 0;       // samples an end may fall short of announced
  bool flushed = false;    // the decoder has been told the input ended
  bool pending = false;    // frame holds a decoded frame not yet delivered
  int64_t bytes = 0;       // the file's size, when known

  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  // The next decoded frame into frame: None with got set, None at the end
  // of the audio, or the fault met.
  SourceFault Receive(bool& got);
  // The rate of the frame just received, Hz. The decoder's context has it:
  // the MP3 decoder labels a frame with the rate of the one before (with
  // the probe's guess, the first), and so the first frame at a new rate.
  int FrameRate() const { return codec->sample_rate > 0 ? codec->sample_rate : frame->sample_rate; }
};

SourceFault AudioSource::Impl::Receive(bool& got) {
  got = false;
  while (true) {
    const int received = avcodec_receive_frame(codec, frame);
    if (received == 0) {
      got = true;
      return SourceFault::None;
    }
    if (received == AVERROR_EOF) return SourceFault::None;
    if (received != AVERROR(EAGAIN)) return SourceFault::Damaged;
    // The decoder wants more input.
    if (flushed) return SourceFault::None;
    const int read = av_read_frame(format, packet);
    if (read == AVERROR_EOF) {
      flushed = true;
      avcodec_send_packet(codec, nullptr);
      continue;
    }
    if (read < 0) return read == AVERROR(EIO) ? SourceFault::CutShort : SourceFault::Damaged;
    if (packet->stream_index == stream) {
      const int sent = avcodec_send_packet(codec, packet);
      // Two MP3 files joined end to end carry the second one's ID3 tag in
      // the middle, where the reader hands it on as audio: a tag, not damage.
      const bool tag = packet->size >= 3 && std::memcmp(packet->data, "ID3", 3) == 0;
      if (sent < 0 && sent != AVERROR(EAGAIN) && !(sent == AVERROR_INVALIDDATA && tag)) {
        av_packet_unref(packet);
        return SourceFault::Damaged;
      }
    }
    av_packet_unref(packet);
  }
}

AudioSource::AudioSource() : impl_(std::make_unique<Impl>()) {}
AudioSource::~AudioSource() = default;

int AudioSource::Rate() const { return impl_->rate; }

bool AudioSource::Open(const std::string& path) {
  // The libraries' own messages would say the same in other words.
  av_log_set_level(AV_LOG_QUIET);
  Impl& m = *impl_;
  // A file that cannot be opened leaves its reason where the file routines
  // leave theirs (LastFileFailure), the same reason for the same file.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    NoteFileFailure(errno, path);
    fault_ = SourceFault::OpenFailed;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    NoteFileFailure(S_ISDIR(st.st_mode) ? EISDIR : ENODEV, path);
    fault_ = SourceFault::OpenFailed;
    return false;
  }
  if (st.st_size == 0) {
    fault_ = SourceFault::Empty;
    return false;
  }
  m.bytes = st.st_size;
  // A name is a file's, never a URL: without "file:" FFmpeg reads
  // "pipe:0.mp3" as standard input and "01:intro.mp3" as protocol "01".
  const std::string url = "file:" + path;
  const int opened = avformat_open_input(&m.format, url.c_str(), nullptr, nullptr);
  if (opened < 0) {
    fault_ = opened == AVERROR_EOF ? SourceFault::CutShort
             : opened == AVERROR(EACCES) || opened == AVERROR(ENOENT) || opened == AVERROR(EIO) ? SourceFault::OpenFailed
                                                                                               : SourceFault::NotAudio;
    if (fault_ == SourceFault::OpenFailed) NoteFileFailure(AVUNERROR(opened), path);
    return false;
  }
  // What the header alone announces, before any guess from the bit rate.
  std::vector<int64_t> declared(m.format->nb_streams);
  for (unsigned i = 0; i < m.format->nb_streams; ++i) declared[i] = m.format->streams[i]->duration;
  if (avformat_find_stream_info(m.format, nullptr) < 0) {
    fault_ = SourceFault::NotAudio;
    return false;
  }
  // The first sound track, not the one FFmpeg would rank best (by its
  // "default" mark, then its size): the user can tell which track is first
  // from any player's list, not how the ranking would go.
  for (unsigned i = 0; i < m.format->nb_streams && m.stream < 0; ++i)
    if (m.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) m.stream = static_cast<int>(i);
  if (m.stream < 0) {
    fault_ = SourceFault::NoAudioStream;
    return false;
  }
  for (unsigned i = 0; i < m.format->nb_streams; ++i)
    if (static_cast<int>(i) != m.stream) m.format->streams[i]->discard = AVDISCARD_ALL;
  AVStream* s = m.format->streams[m.stream];
  const AVCodec* decoder = avcodec_find_decoder(s->codecpar->codec_id);
  m.codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
  if (!m.codec || avcodec_parameters_to_context(m.codec, s->codecpar) < 0 ||
      avcodec_open2(m.codec, decoder, nullptr) < 0) {
    fault_ = SourceFault::NoDecoder;
    return false;
  }
  m.packet = av_packet_alloc();
  m.frame = av_frame_alloc();
  if (!m.packet || !m.frame) {
    fault_ = SourceFault::NoDecoder;
    return false;
  }
  // The rate is the first decoded frame's: the stream's figure comes from
  // the probe, which in two MP3 files joined end to end may have read as far
  // as the second one's.
  bool got = false;
  fault_ = m.Receive(got);
  if (fault_ != SourceFault::None) return false;
  m.pending = got;
  m.rate = got ? m.FrameRate() : s->codecpar->sample_rate;
  if (m.rate <= 0) {
    fault_ = SourceFault::NotAudio;
    return false;
  }
  const bool exact = av_get_exact_bits_per_sample(s->codecpar->codec_id) > 0;
  const int64_t d = declared[static_cast<std::size_t>(m.stream)];
  if (d != AV_NOPTS_VALUE && d > 0 && m.format->duration_estimation_method == AVFMT_DURATION_FROM_STREAM) {
    m.announced = av_rescale_q(d, s->time_base, AVRational{1, m.rate});
    // An MP3 header counts the encoder's delay at the start in its length,
    // which the decoder leaves out; the stream starts after it.
    if (!exact && s->start_time != AV_NOPTS_VALUE && s->start_time > 0)
      m.announced -= av_rescale_q(s->start_time, s->time_base, AVRational{1, m.rate});
    m.slack = exact ? 0 : static_cast<int64_t>(kLossyEndSlack * m.rate);
  } else if (exact && s->codecpar->block_align > 0 && std::strcmp(m.format->iformat->name, "wav") == 0) {
    const int64_t bytes = WavDataBytes(path);
    if (bytes >= 0) m.announced = bytes / s->codecpar->block_align;
  }
  return true;
}

double AudioSource::Share() const {
  const AVFormatContext* format = impl_->format;
  if (!format || !format->pb || impl_->bytes <= 0) return 0;
  return std::clamp(static_cast<double>(avio_tell(format->pb)) / static_cast<double>(impl_->bytes), 0.0, 1.0);
}

bool AudioSource::Next(std::vector<float>& block) {
  block.clear();
  Impl& m = *impl_;
  if (fault_ != SourceFault::None || !m.frame) return false;
  while (true) {
    if (!m.pending) {
      bool got = false;
      fault_ = m.Receive(got);
      if (fault_ != SourceFault::None) return false;
      if (!got) break;
    }
    m.pending = false;
    if (m.FrameRate() != m.rate) {
      fault_ = SourceFault::RateChanged;
      av_frame_unref(m.frame);
      return false;
    }
    const bool floating = FloatFormat(m.frame->format);
    const bool mixed = MixToMono(m.frame, block);
    av_frame_unref(m.frame);
    if (!mixed) {
      fault_ = SourceFault::NoDecoder;
      block.clear();
      return false;
    }
    if (floating) {
      const std::size_t bad = FirstNonFinite(block);
      if (bad < block.size()) {
        fault_ = SourceFault::NotFinite;
        delivered_ += static_cast<int64_t>(bad);
        block.clear();
        return false;
      }
    }
    if (block.empty()) continue;
    delivered_ += static_cast<int64_t>(block.size());
    return true;
  }
  if (delivered_ == 0) {
    fault_ = SourceFault::NoSamples;
    return false;
  }
  if (m.announced >= 0 && delivered_ + m.slack < m.announced) fault_ = SourceFault::CutShort;
  return false;
}

std::string SourceFaultText(SourceFault fault, double seconds) {
  char at[64] = "";
  if (seconds > 0) std::snprintf(at, sizeof at, "（在第%.1f秒处）", seconds);
  switch (fault) {
    case SourceFault::None: return {};
    case SourceFault::OpenFailed: return "打开文件失败，请检查文件是否存在或正被使用！";
    case SourceFault::Empty: return "文件是空的，没有任何内容！";
    case SourceFault::NotAudio: return "不是可识别的音频文件，或文件已损坏！";
    case SourceFault::NoAudioStream: return "文件中没有音频！";
    case SourceFault::NoDecoder: return "不支持这种音频编码！";
    case SourceFault::Damaged: return std::string("音频数据已损坏") + at + "！";
    case SourceFault::CutShort:
      if (seconds <= 0) return "音频文件不完整，比文件头所说的短！";
      std::snprintf(at, sizeof at, "%.1f", seconds);
      return std::string("音频文件不完整，在第") + at + "秒处中断！";
    case SourceFault::RateChanged: return std::string("采样频率在文件中途改变") + at + "，无法转换！";
    case SourceFault::NotFinite: return std::string("音频数据中有无穷大或无效数值的采样") + at + "，无法转换！";
    case SourceFault::NoSamples: return "文件中的音频没有任何采样！";
  }
  return {};
}
