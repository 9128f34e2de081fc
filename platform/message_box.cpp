/*
 * Each box goes to the first answerer available: the installed test responder, standard error when
 * there is no display, then the installed window box or the system box, with standard error again
 * when that answers 0. The responder is shared under `responderMutex`; the window box is an atomic
 * pointer, so both can be changed from any thread.
 */
#include "platform/message_box.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace qvr::platform {
namespace {

std::mutex responderMutex;
MessageBoxResponder responder;
std::atomic<WindowBox> windowBox{nullptr};

int AnswerOnStandardError(const std::string& text, const std::string& caption, std::uint32_t flags) {
  std::string line = caption + ": " + text;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  return OffersCancel(flags) ? IdCancel : IdOk;
}

}  // namespace

// The low four bits hold the button set, so MbOkCancel | MbServiceNotification (0x00200001) masks
// to 1 and offers Cancel.
bool OffersCancel(std::uint32_t flags) { return (flags & 0x0000000F) == MbOkCancel; }

void SetWindowBox(WindowBox box) { windowBox = box; }

void SetMessageBoxResponder(MessageBoxResponder r) {
  std::lock_guard lock(responderMutex);
  responder = std::move(r);
}

int ShowMessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) {
  // The responder is copied under the lock and called outside it, so a responder that installs
  // another responder or shows a box does not block on the mutex.
  MessageBoxResponder installed;
  {
    std::lock_guard lock(responderMutex);
    installed = responder;
  }
  if (installed) return installed(text, caption, flags);
  if (!HaveDisplay()) return AnswerOnStandardError(text, caption, flags);

  const WindowBox show = windowBox;
  const int answer = show != nullptr ? show(text, caption, flags) : SystemMessageBox(text, caption, flags);
  return answer != 0 ? answer : AnswerOnStandardError(text, caption, flags);
}

}  // namespace qvr::platform
