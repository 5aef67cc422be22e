// Runs one housekeeping command as the main window would, answering its prompts, so that a test can record
// the command's file-system calls in a process of its own:
//   crash_command_driver import <archive>   (replacing a profile of the same name)
//   crash_command_driver rename <profile> <new name>
//   crash_command_driver copy <profile> <new name>
// Exits 0 when the command showed no message other than the replace question.
#include "platform/UiServices.h"
#include "settings/Settings.h"
#include "shell/ProfileHousekeeping.h"

#include <iostream>
#include <string>

using namespace halcyra;

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (!((command == "import" && argc == 3) || ((command == "rename" || command == "copy") && argc == 4))) {
        std::cerr << "usage: crash_command_driver import ARCHIVE | rename|copy PROFILE NAME\n";
        return 2;
    }
    ScriptedUiServices answers;
    {
        TSettings root(SettingsRootKey);
        ProfileHousekeeping housekeeping(root, answers, {});
        answers.queueText(argv[command == "import" ? 2 : 3]);
        if (command == "import") {
            answers.queueButton(ButtonYes);
            housekeeping.aImportProfileExecute();
        } else if (command == "rename") {
            housekeeping.aRenameExecute({argv[2]});
        } else {
            housekeeping.aCopyExecute({argv[2]});
        }
    }
    int status = 0;
    for (const auto& request : answers.requests())
        if (request.kind == ScriptedUiServices::RequestKind::MessageBox &&
            request.text.rfind("You already have", 0) != 0) {
            std::cerr << request.text << "\n";
            status = 1;
        }
    return status;
}
