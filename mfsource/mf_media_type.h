// A Media Foundation media type holding the attribute values of one stream. Windows only.
#ifndef OSTREL_MFSOURCE_MF_MEDIA_TYPE_H
#define OSTREL_MFSOURCE_MF_MEDIA_TYPE_H

#include "mfsource/mf_functions.h"
#include "mfsource/stream_media_type.h"

// Each value that is not 0 becomes its attribute; the type is compressed unless it is PCM.
HRESULT CreateMfMediaType(const MfFunctions &mf, const MfMediaTypeValues &values,
                          IMFMediaType **type);

#endif
