/*
 * Program entry: huge-pages restart, process setup, then the chat until it ends.
 */
#include "startup/launch_config.h"
#include "welm_ui/huge_pages.h"
#include "welm_ui/launch.h"

int main(int argc, char** argv) {
    welm_ui::launch::restart_with_huge_pages(argv);
    welm_ui::launch::init_process(argc, argv);
    chat::run_app();
    return 0;
}
