// The filter's tracks as flvsplit sees them through its IAMStreamSelect: the name of each and
// which one each pin plays, and a pin switched to another track before the graph runs.
#ifndef OSTREL_TOOLS_TRACK_SELECT_H
#define OSTREL_TOOLS_TRACK_SELECT_H

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/stream_description.h"

namespace flvsplit {

// The name the filter gives each track of `tracks` (the file's or one built from the track),
// in UTF-8; empty names where the filter has no IAMStreamSelect.
std::vector<std::string> TrackNames(IBaseFilter *filter, size_t trackCount);

// Makes the track of `tracks` with kind `video` and id `trackId` its pin's. S_FALSE when the file
// has no such track.
HRESULT EnableTrack(IBaseFilter *filter, const std::vector<TrackDescription> &tracks, bool video,
                    uint32_t trackId);

// The id of the track each kind's pin plays (-1 for none), as the filter's flags tell.
void PlayingTracks(IBaseFilter *filter, const std::vector<TrackDescription> &tracks,
                   int *videoTrack, int *audioTrack);

}  // namespace flvsplit

#endif
