/*
 * Program entry; all work is done inside zorvanel::run.
 */
#include "app/run.hpp"

int main() { zorvanel::run(); }
