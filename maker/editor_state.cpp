// @file (being written)
