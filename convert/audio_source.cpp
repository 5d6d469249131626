#include "convert/audio_source.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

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

  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

AudioSource::AudioSource() : impl_(std::make_unique<Impl>()) {}
AudioSource::~AudioSource() = default;

int AudioSource::Rate() const { return impl_->rate; }

bool AudioSource::Open(const std::string& path) {
  // The libraries' own messages would say the same in other words.
  av_log_set_level(AV_LOG_QUIET);
  Impl& m = *impl_;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    fault_ = SourceFault::OpenFailed;
    return false;
  }
  if (st.st_size == 0) {
    fault_ = SourceFault::Empty;
    return false;
  }
  const int opened = avformat_open_input(&m.format, path.c_str(), nullptr, nullptr);
  if (opened < 0) {
    fault_ = opened == AVERROR_EOF ? SourceFault::CutShort
             : opened == AVERROR(EACCES) || opened == AVERROR(ENOENT) || opened == AVERROR(EIO) ? SourceFault::OpenFailed
                                                                                               : SourceFault::NotAudio;
    return false;
  }
  // What the header alone announces, before any guess from the bit rate.
  std::vector<int64_t> declared(m.format->nb_streams);
  for (unsigned i = 0; i < m.format->nb_streams; ++i) declared[i] = m.format->streams[i]->duration;
  if (avformat_find_stream_info(m.format, nullptr) < 0) {
    fault_ = SourceFault::NotAudio;
    return false;
  }
  const AVCodec* decoder = nullptr;
  m.stream = av_find_best_stream(m.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (m.stream < 0) {
    fault_ = m.stream == AVERROR_DECODER_NOT_FOUND ? SourceFault::NoDecoder : SourceFault::NoAudioStream;
    return false;
  }
  for (unsigned i = 0; i < m.format->nb_streams; ++i)
    if (static_cast<int>(i) != m.stream) m.format->streams[i]->discard = AVDISCARD_ALL;
  AVStream* s = m.format->streams[m.stream];
  m.codec = avcodec_alloc_context3(decoder);
  if (!m.codec || avcodec_parameters_to_context(m.codec, s->codecpar) < 0 ||
      avcodec_open2(m.codec, decoder, nullptr) < 0) {
    fault_ = SourceFault::NoDecoder;
    return false;
  }
  m.rate = s->codecpar->sample_rate;
  if (m.rate <= 0) {
    fault_ = SourceFault::NotAudio;
    return false;
  }
  const int64_t d = declared[static_cast<std::size_t>(m.stream)];
  if (d != AV_NOPTS_VALUE && d > 0 && m.format->duration_estimation_method == AVFMT_DURATION_FROM_STREAM) {
    m.announced = av_rescale_q(d, s->time_base, AVRational{1, m.rate});
    const bool exact = av_get_exact_bits_per_sample(s->codecpar->codec_id) > 0;
    m.slack = exact ? 0 : static_cast<int64_t>(kLossyEndSlack * m.rate);
  }
  m.packet = av_packet_alloc();
  m.frame = av_frame_alloc();
  return true;
}

bool AudioSource::Next(std::vector<float>& block) {
  block.clear();
  Impl& m = *impl_;
  if (fault_ != SourceFault::None || !m.frame) return false;
  while (true) {
    const int got = avcodec_receive_frame(m.codec, m.frame);
    if (got == 0) {
      if (m.frame->sample_rate != m.rate) {
        fault_ = SourceFault::RateChanged;
        av_frame_unref(m.frame);
        return false;
      }
      const bool mixed = MixToMono(m.frame, block);
      av_frame_unref(m.frame);
      if (!mixed) {
        fault_ = SourceFault::NoDecoder;
        block.clear();
        return false;
      }
      if (block.empty()) continue;
      delivered_ += static_cast<int64_t>(block.size());
      return true;
    }
    if (got == AVERROR_EOF) break;
    if (got != AVERROR(EAGAIN)) {
      fault_ = SourceFault::Damaged;
      return false;
    }
    // The decoder wants more input.
    if (m.flushed) break;
    const int read = av_read_frame(m.format, m.packet);
    if (read == AVERROR_EOF) {
      m.flushed = true;
      avcodec_send_packet(m.codec, nullptr);
      continue;
    }
    if (read < 0) {
      fault_ = read == AVERROR(EIO) ? SourceFault::CutShort : SourceFault::Damaged;
      return false;
    }
    if (m.packet->stream_index == m.stream) {
      const int sent = avcodec_send_packet(m.codec, m.packet);
      if (sent < 0 && sent != AVERROR(EAGAIN)) {
        av_packet_unref(m.packet);
        fault_ = SourceFault::Damaged;
        return false;
      }
    }
    av_packet_unref(m.packet);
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
    case SourceFault::NoSamples: return "文件中的音频没有任何采样！";
  }
  return {};
}
