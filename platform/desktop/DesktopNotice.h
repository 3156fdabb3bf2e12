// Telling the user of an operation's end when the window is behind others: a desktop
// notification, and the progress on the program's task bar entry where the dock shows one.
// Neither service is required: where none answers nothing is shown and nothing fails.
#pragma once

#include <string>

namespace platform {

// Sends a notification (org.freedesktop.Notifications) from "Morvik"; false when no
// notification server answers.
bool Notify(const std::string& summary, const std::string& body);

// The progress, 0 to 1, on the task bar entry of morvik.desktop (the LauncherEntry signal);
// `visible` false takes it off. A signal: where no dock listens it goes nowhere.
void ShowLauncherProgress(double fraction, bool visible);

}  // namespace platform
