// What one PlayEndMessage costs the GUI thread: decode the next 1024 encoded
// bytes into a 4096-byte buffer and queue it. A buffer lasts 128 ms at
// 16000 Hz; this must be a small fraction of that.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <string>

#include "files/app_dir.h"
#include "files/file_routines.h"
#include "pulse/audio_output.h"
#include "pulse/pulse_output.h"
#include "sound/adpcm.h"
#include "window/Unit1.h"
#include "window/preview_player.h"

namespace {

// Takes every buffer and reports none: the form refills on demand only.
class DroppingOutput : public AudioOutput {
 public:
  int DeviceCount() override { return 1; }
  bool Open(const AudioFormat&, AudioDoneProc) override { return true; }
  void Queue(AudioBuffer*) override {}
  void Reset() override {}
  void Close() override {}
};

constexpr int kDataBytes = 4 << 20;  // 4 MiB: 4096 refills before a restart

std::string MakeSoundFile() {
  std::string bytes = {'B', 'I', 'N', ' ', 3};
  bytes.resize(16, '\0');
  uint32_t noise = 1;
  for (int i = 0; i < kDataBytes; ++i) {
    noise = noise * 1664525u + 1013904223u;
    bytes.push_back(static_cast<char>(noise >> 24));
  }
  return bytes;
}

// One form in a scratch AppDir with one listed 16000 Hz sound file.
struct Scene {
  Scene() {
    char pattern[] = "/tmp/orvel-preview-bench-XXXXXX";
    dir = mkdtemp(pattern);
    AppDir = dir + "/";
    const std::string path = AppDir + "clip.bin";
    const std::string bytes = MakeSoundFile();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    form = new TForm1;
    form->AddSoundRow(QStringLiteral("clip.bin"), kDataBytes, 16000);
    form->FileList->selectRow(0);
  }
  ~Scene() {
    delete form;
    unlink((AppDir + "clip.bin").c_str());
    rmdir((AppDir + "download").c_str());
    rmdir((AppDir + "upload").c_str());
    rmdir(dir.c_str());
  }
  std::string dir;
  TForm1* form;
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void RunPlayEnd(benchmark::State& state, AudioOutput& output) {
  Scene& scene = TheScene();
  SetAudioOutput(&output);
  QEvent message(static_cast<QEvent::Type>(PlayEndMessage));
  scene.form->BtnPlayClick(nullptr);
  for (auto _ : state) {
    if (PreviewLeft < kWaveDataBytes) {
      state.PauseTiming();
      scene.form->BtnStopClick(nullptr);
      scene.form->BtnPlayClick(nullptr);
      state.ResumeTiming();
    }
    scene.form->FormWndProc(&message);
  }
  scene.form->BtnStopClick(nullptr);
  SetAudioOutput(nullptr);
  state.SetBytesProcessed(state.iterations() * int64_t{kWaveDataBytes});
}

// The handler alone: decode, queue on an output that only takes the buffer.
void BM_PlayEndMessage(benchmark::State& state) {
  DroppingOutput output;
  RunPlayEnd(state, output);
}
BENCHMARK(BM_PlayEndMessage);

// The same with the buffer written to the real sound server's stream (the
// server's queue is emptied by a stop and restart every 4096 refills).
void BM_PlayEndMessageOnServer(benchmark::State& state) {
  PulseOutput output;
  if (output.DeviceCount() == 0) {
    state.SkipWithError("no sound server answers");
    return;
  }
  RunPlayEnd(state, output);
}
BENCHMARK(BM_PlayEndMessageOnServer);

// Decoding alone: 1024 encoded bytes into 2048 samples.
void BM_FillWaveBuffer(benchmark::State& state) {
  Scene& scene = TheScene();
  (void)scene;
  PreviewHandle = FileOpen(AppDir + "clip.bin", 0);
  unsigned char pcm[kWaveBufferBytes];
  AdpcmCodecState codec;
  int64_t at = 16;
  for (auto _ : state) {
    if (at + kWaveDataBytes > kDataBytes + 16) {
      FileSeek(PreviewHandle, 16, 0);
      at = 16;
    }
    FillWaveBuffer(codec, pcm, kWaveDataBytes);
    at += kWaveDataBytes;
    benchmark::DoNotOptimize(pcm);
  }
  FileClose(PreviewHandle);
  PreviewHandle = -1;
  state.SetBytesProcessed(state.iterations() * int64_t{kWaveDataBytes});
}
BENCHMARK(BM_FillWaveBuffer);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
