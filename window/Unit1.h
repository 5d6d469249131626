#pragma once
// The main window: its controls, in the order the class declares them, and
// its twelve handlers. Each handler lives in a file of its own, named for its
// action (window/wav_import.cpp, window/download.cpp, ...).
#include <QCheckBox>
#include <QComboBox>
#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>

#include "link/memory_use.h"
#include "window/toolkit.h"

// A progress bar with the toolkit's Max/Position arithmetic: Position is
// kept within 0..Max, also when Max shrinks under it.
class TProgressBar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;
  int Max() const { return max_; }
  int Position() const { return position_; }
  void SetMax(int max);
  void SetPosition(int position);

 private:
  int max_ = 100;
  int position_ = 0;
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  QComboBox* UartPort;
  TFileDialog* OpenDialog;
  QLabel* Label1;
  QTableWidget* FileList;
  TProgressBar* ProgressBar;
  QLabel* LabelProgress;
  QLabel* Label5;
  QComboBox* UartBaud;
  QLabel* Label2;
  QComboBox* ProductType;
  TFileDialog* SaveDialog;
  QPushButton* BtnBrowse;
  QPushButton* BtnInput;
  QPushButton* BtnOutput;
  QPushButton* BtnClear;
  QPushButton* BtnDownload;
  QPushButton* BtnPlay;
  QPushButton* BtnStop;
  QPushButton* BtnTest;
  QPushButton* BtnUpload;
  QLineEdit* EditSaveName;
  QPushButton* BtnWave;
  // Beyond the design, in the band under the progress area: the memory
  // gauge, and 下载后校验 (a download reads the module back and compares
  // every page).
  QLabel* LabelMemory;
  QCheckBox* CheckVerify;
  // Beyond the design, on the list (window/audio_drop.cpp): audio files
  // dropped onto the window or added from the list's right-click menu are
  // converted into sound files under download and listed; the menu holds
  // the conversion's settings for the run. The grey hint shows while the
  // list is empty.
  QMenu* ListMenu;
  QAction* ActionAddAudio;     // 加入音频文件…
  QAction* ActionRate[4];      // 16000, 11025, 8000, 6000 Hz, one of them or ActionRateFit checked
  QAction* ActionRateFit;      // the highest rate at which the whole list fits the selected model
  QAction* ActionLoudness;     // levelling to -16 LUFS (peak -1 dBFS)
  QAction* ActionTrim;         // silence at both ends cut, at -50 dBFS
  QAction* ActionHighQuality;  // the searching encoder for dropped and menu-added audio
  QAction* ActionHighQualityWav;  // and for 加入WAV too
  QLabel* LabelDropHint;

  // Handlers.
  void FormCloseQuery(QObject* Sender, bool& CanClose);
  void FileListDblClick(QObject* Sender);
  void BtnBrowseClick(QObject* Sender);
  void BtnInputClick(QObject* Sender);
  void BtnOutputClick(QObject* Sender);
  void BtnClearClick(QObject* Sender);
  void BtnDownloadClick(QObject* Sender);
  void BtnPlayClick(QObject* Sender);
  void BtnStopClick(QObject* Sender);
  void BtnTestClick(QObject* Sender);
  void BtnUploadClick(QObject* Sender);
  void BtnWaveClick(QObject* Sender);

  // Sound list rows (window/sound_list.cpp). Paths are relative to AppDir,
  // with "\" as separator.
  void AddSoundRow(const QString& path, qint64 dataBytes, int rate);
  int SoundRowCount() const;
  QString SoundRowPath(int index) const;
  void RemoveLastSoundRow();
  void ClearSoundRows();
  int FileListSelCount() const;       // 0 or 1
  int FileListSelectedIndex() const;  // -1 when no row is selected

  // The memory gauge (window/memory_gauge.cpp): the rows weighed against
  // the selected 产品型号, told again on every change of either (the empty
  // list's hint with it).
  void ShowMemoryGauge();
  // The rows' sounds as the gauge weighs them.
  std::vector<WeighedSound> WeighedRows() const;

  // Dropped files, or those chosen with 加入音频文件…, in one run: a list
  // file loads as 导入列表 loads one, a sound file is checked and listed,
  // any other file is converted with the menu's settings; one notice at the
  // end names every file that was not added, and why.
  void AddDroppedFiles(const QStringList& paths);
  void AddAudioClick();
  // While a conversion runs: Esc asks it to stop.
  bool Converting() const { return converting_; }
  void RequestConvertStop() { convertStop_ = true; }

  // The window procedure: PlayEndMessage goes to the preview, everything
  // else to the standard handling.
  bool FormWndProc(QEvent* message);

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void PlayEnd();  // window/preview_player.cpp
  void SetUpAudioDrop();  // window/audio_drop.cpp
  int SearchWidthForWav() const;
  bool centred_ = false;
  bool converting_ = false;
  bool uploading_ = false;  // an upload holds the port: a close is refused in its words
  bool convertStop_ = false;
  QStringList droppedPaths_;  // dropped, waiting to be taken
  friend class WindowDrop;  // window/audio_drop.cpp: locks the window and stops its conversion
};

extern TForm1* Form1;
// The window message the audio callback posts when a buffer has finished.
extern int PlayEndMessage;

// AppDir + a row's path, as the file system spells it.
std::string RowFile(const QString& relative);
