import type { TestProject } from "vitest/node";
import { launchChromiumServer } from "./browser";

declare module "vitest" {
  export interface ProvidedContext {
    chromiumEndpoint: string;
  }
}

export default async function setup(project: TestProject) {
  const chromium = await launchChromiumServer();
  project.provide("chromiumEndpoint", chromium.wsEndpoint());
  return () => chromium.close();
}
