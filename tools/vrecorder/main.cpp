// morvik-vrecorder: manage the drives of the virtual recorder.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vrecorder/vrTool.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  return vrecorder::RunTool(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
