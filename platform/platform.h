// The one header of the filter side: the Windows, COM and DirectShow declarations of the target
// and the DirectShow base classes built on them.
#pragma once

#include "platform/win32.h"

#include "platform/baseclasses/async_requests.h"
#include "platform/baseclasses/base_filter.h"
#include "platform/baseclasses/base_pin.h"
#include "platform/baseclasses/class_factory.h"
#include "platform/baseclasses/com_object.h"
#include "platform/baseclasses/enumerators.h"
#include "platform/baseclasses/filter_setup.h"
#include "platform/baseclasses/input_pin.h"
#include "platform/baseclasses/media_seeking.h"
#include "platform/baseclasses/media_type.h"
#include "platform/baseclasses/output_pin.h"
#include "platform/baseclasses/sync.h"
#include "platform/baseclasses/thread.h"
