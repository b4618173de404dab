/*
 * Hands the arguments to MurlaApp::run and returns its exit status.
 */
#include "ui/shell/MurlaApp.hpp"

int main(int argc, char** argv) {
    return murla::MurlaApp::run(argc, argv);
}
