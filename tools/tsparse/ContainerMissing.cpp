// Containers in a build without FFmpeg's libavformat (the Windows build among them).
#include "ContainerWriter.h"

namespace tsparse {

bool ContainersBuilt(std::string* whyNot) {
    *whyNot =
        "--container needs FFmpeg's libavformat, which this build of tsparse lacks: install it "
        "(Debian: apt-get install libavformat-dev libavcodec-dev libavutil-dev pkg-config) and build again";
    return false;
}

bool WriteContainer(const ContainerJob&, ContainerContents*, std::string* error) {
    return ContainersBuilt(error);
}

} // namespace tsparse
