// Blocks recovered against the silence between them: a table of gaps, each
// noise-free and at one Eb/N0, beside the long gap's figures in the same run.
#pragma once

namespace bench {

// Prints the table; blocks per cell, at this sample rate.
void print_gap_table(int blocks, double sample_rate);

}  // namespace bench
