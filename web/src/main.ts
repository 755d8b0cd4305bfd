// The main script: the start sequence.
export {};
