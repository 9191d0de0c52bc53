import type { TestProject } from "vitest/node";
import { launchChromiumServer } from "./browser";
import { type CoreTable, readCoreTable } from "./coreTable";

declare module "vitest" {
  export interface ProvidedContext {
    chromiumEndpoint: string;
    coreTable: CoreTable;
  }
}

export default async function setup(project: TestProject) {
  project.provide("coreTable", readCoreTable());
  const chromium = await launchChromiumServer();
  project.provide("chromiumEndpoint", chromium.wsEndpoint());
  return () => chromium.close();
}
