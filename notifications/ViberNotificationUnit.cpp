/*
 * Forwards the registration of Viber notification strings to the Viber client's.
 */
#include "notifications/ViberNotificationUnit.h"

namespace varno {

void RegisterViberNotificationStrings() {
    RegisterViberClientStrings();
}

}  // namespace varno
