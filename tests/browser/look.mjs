// For a developer: starts the stack, opens the app, runs the steps of a
// module given on the command line and keeps screenshots in
// $IVRA_SCREENSHOTS (node look.mjs steps.mjs). Not a test.
import { Stack, screenshots } from './harness.mjs';

const steps = (await import(new URL(process.argv[2], `file://${process.cwd()}/`))).default;
const stack = await Stack.start(steps.options || {});
try {
  const page = await stack.open();
  await steps.run(page, stack, (name) => screenshots(page, name));
  if (page.errors.length) console.log('page errors:', page.errors);
} finally {
  await stack.stop();
}
