import { configure } from "@testing-library/react";

// The page runs inside StrictMode (main.tsx), which mounts, unmounts and mounts again and runs
// effects twice: every component test renders the same way.
configure({ reactStrictMode: true });
