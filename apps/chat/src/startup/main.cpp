#include "startup/launch_config.h"
#include "welm_ui/launch.h"

int main(int argc, char** argv) {
    welm_ui::launch::init_process(argc, argv);
    chat::run_app();
    return 0;
}
