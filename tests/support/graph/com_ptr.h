// The test fixtures' name for the platform's COM pointer.
#ifndef OSTREL_TESTS_SUPPORT_GRAPH_COM_PTR_H
#define OSTREL_TESTS_SUPPORT_GRAPH_COM_PTR_H

#include "platform/com_ptr.h"

namespace fixture {

using ::ComPtr;

}  // namespace fixture

#endif
