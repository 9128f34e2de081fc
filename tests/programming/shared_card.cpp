/*
 * Maps the test's card memory a second time as the loader's view, writes a live card into it, and
 * points the global TheCard connection at that view with a lock handle of its own. The destructor
 * undoes each step, so the next test starts disconnected.
 */
#include "tests/programming/shared_card.h"

#include <stdexcept>

#include "card/card_interface.h"

namespace qvr::test {

SharedCard::SharedCard(std::uint32_t firmwareVersion) {
  loaderSide_ = platform::MapWholeView(memory_.Handle(), loaderSize_);
  // Construction fails here rather than leave TheCard pointing at nothing.
  if (loaderSide_ == nullptr) throw std::runtime_error("cannot map the card memory");
  memory_.PlayCard(firmwareVersion);

  TheCard.Base = static_cast<std::uint8_t*>(loaderSide_);
  TheCard.MappedSize = Size;
  TheCard.AreaBOffset = AreaB;
  // A fresh handle of the kind another loader would open, which the destructor closes.
  TheCard.LockHandle = OtherLoaderHandle();
  TheCard.LockHeld = false;
}

SharedCard::~SharedCard() {
  platform::CloseLockHandle(TheCard.LockHandle);
  TheCard.LockHandle = platform::NoLockHandle;
  TheCard.LockHeld = false;
  TheCard.Base = nullptr;
  TheCard.MappedSize = 0;
  TheCard.AreaBOffset = 0;
  platform::UnmapView(loaderSide_, loaderSize_);
}

platform::LockHandle SharedCard::OtherLoaderHandle() const {
  return platform::MappingLockHandle(memory_.Handle(), memory_.Name());
}

}  // namespace qvr::test
