// The commands of morvik-vrecorder, each a function of its command line (the command's name
// first) and the streams it prints to. They fail by throwing TFailure (vrToolSupport.h).
#pragma once

#include <string>
#include <vector>

#include "tools/vrecorder/vrToolSupport.h"

namespace vrecorder::tool {

using TCommandArgs = std::vector<std::string>;

// The drives themselves (vrToolDrives.cpp).
int Add(const TCommandArgs& args, const TStreams& io);
int List(const TCommandArgs& args, const TStreams& io);
int Remove(const TCommandArgs& args, const TStreams& io);
int Demo(const TCommandArgs& args, const TStreams& io);

// What `show` prints of a drive and its disc (vrToolShow.cpp).
int Show(const TCommandArgs& args, const TStreams& io);

// The disc in a drive (vrToolDiscs.cpp).
int Insert(const TCommandArgs& args, const TStreams& io);
int Eject(const TCommandArgs& args, const TStreams& io);
int Extract(const TCommandArgs& args, const TStreams& io);

// How a drive behaves for the programs that test against it (vrToolControls.cpp).
int Fault(const TCommandArgs& args, const TStreams& io);
int Faults(const TCommandArgs& args, const TStreams& io);
int Trace(const TCommandArgs& args, const TStreams& io);
int Set(const TCommandArgs& args, const TStreams& io);
int Clock(const TCommandArgs& args, const TStreams& io);

// A drive as a device of the kernel (vrToolKernel.cpp).
int Attach(const TCommandArgs& args, const TStreams& io);
int Detach(const TCommandArgs& args, const TStreams& io);

}  // namespace vrecorder::tool
