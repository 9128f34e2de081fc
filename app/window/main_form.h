// The loader's one window, TTheForm, and its process-wide values. Controls
// keep the names of the design (form_design.h); the event handlers carry the
// behaviour and are bound to the controls' events by the constructor. The
// window is toolkit-neutral: controls.h says what the controls do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/window/controls.h"
#include "app/window/form_design.h"
#include "programming/run_engine.h"

namespace qvr {

class TTheForm : public TForm {
 public:
  TTheForm();

  // The controls of the design.
  TPanel Status;
  TLabel TheLabel;
  TPanel Version;
  TPanel LoadedVersion;
  TButton ExitButton;
  TPanel LoadedStatus;
  TPanel Compiled;
  TTimer ExitTimer{*this, ExitTimerInterval};
  TLabel Comment;
  TButton ConfigButton;
  TTimer ProgressTimer{*this, ProgressTimerInterval};
  TPageControl PageControl;
  TTabSheet StartTab;
  TTabSheet TabSheet2;
  TProgressBar ProgressBar;
  TOpenDialog OpenDialog{*this};
  TButton ProgramButton;
  TButton LoadButton;
  TEdit FileName;
  TButton BrowseButton;
  TButton StartClearButton;
  TButton StartSetButton;
  TPanel StartCheckVersion;
  TPanel Signature;

  // What the window's programming runs talk to and how long they wait; its
  // creator sets them before FormCreate, which may start a run.
  RunSettings ProgrammingSettings;

  // Event handlers. The constructor binds them to the controls' events (a
  // button's click to the handler its row of the design names); an
  // error raised by a handler run from an event goes to the application's
  // exception display (application.h).
  //
  // FormCreate applies the run mode; the window's creator calls it once after
  // construction. Its three steps (the remembered file name; the version
  // panels and the startup check; the presentation and the run mode) each
  // show an error they raise or return through the exception display, and
  // creation goes on with the next, so that settings that cannot be read
  // never keep an automatic run from programming the card.
  void FormCreate();
  bool FormCloseQuery();  // true when the close may go ahead
  void ExitButtonClick();
  void ConfigButtonClick();
  void ExitTimerTimer();
  void ProgramButtonClick();
  void ProgressTimerTimer();
  void BrowseButtonClick();
  void LoadButtonClick();
  void StartSetButtonClick();
  void StartClearButtonClick();

  // Starts one programming run (the Program button after its checks). The
  // run itself, a repeated run included, is programming/run_engine.h's; the
  // progress timer steps it.
  void StartProgramming();

  // The run that the start-up asks for (ProgramNow): the Program button's
  // checks, without the signature's question, which the start-up answered
  // by the machine's policy.
  void ProgramOnStart();

 private:
  void Program(bool askSignature);
  // The toolkit's: the window and its controls as designed (Design,
  // TabOrder), attached to the members above.
  void CreateControls();
};

// The window of the process, while it exists.
extern TTheForm* TheForm;

extern std::int32_t FullHeight;     // 0 until FormCreate records it
extern std::int32_t ExitCountdown;  // 10 at start, one less at every countdown tick

// Fill the version panels (and the signature's, ShowSignature), and the
// startup check display. An entry that cannot be read is shown as such, and
// its error returned.
void ShowVersions(TTheForm& form);
// Shows the verdict on the held image's signature (TheImageSignature): its
// word, with the signing key's comment and the trusted comment, or the
// verdict's text, as its hint.
void ShowSignature(TTheForm& form);
std::optional<std::string> ShowStartupCheck(TTheForm& form);

// Puts the remembered S-record file name into FileName (window creation);
// the error when the stored name cannot be read.
std::optional<std::string> FetchRememberedFileName(TTheForm& form);

}  // namespace qvr
