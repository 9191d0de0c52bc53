// Types of build.mjs, for the tests and the bench that build the bridge as the host does.
export function buildAnswerWorker(): string;
export function buildPageBridge(): string;
export function pageBridgeCpp(script: string): string;
