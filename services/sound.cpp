// @file The bell, through the host.
#include "sound.h"

#include "services_state.h"

namespace kivo {

void Beep() {
    detail::Services().host->Beep();
}

}  // namespace kivo
