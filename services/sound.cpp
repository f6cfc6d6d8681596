// @file The bell, through the host.
#include "services/sound.h"

#include "services/services_state.h"

namespace kivo {

void Beep() {
    detail::Services().host->Beep();
}

}  // namespace kivo
