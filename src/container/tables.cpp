// Register block, constant table and binding table readers.
