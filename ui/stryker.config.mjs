// Mutation testing of the page's modules: scripts/mutate.mjs (make mutate) names the files to mutate, the node
// test files that run against each mutant, and where the report goes.
const list = (name) => (process.env[name] ?? '').split(' ').filter(Boolean);

export default {
  mutate: list('KORVEN_MUTATE_FILES'),
  // The command runner cannot tell which test covers a mutant: every mutant runs the module's test files, one
  // file at a time (the machine is shared).
  testRunner: 'command',
  commandRunner: { command: `node --test --test-concurrency=1 ${list('KORVEN_MUTATE_TESTS').join(' ')}` },
  coverageAnalysis: 'off',
  // Some tests read fixtures outside ui/ by relative path, which a sandbox copy of ui/ would not have.
  inPlace: true,
  // In place, a type-check switch would be written into every file of ui/ for the length of the run.
  disableTypeChecks: false,
  concurrency: 2,
  tempDirName: process.env.KORVEN_MUTATE_TEMP || '.stryker-tmp',
  reporters: ['clear-text', 'json', 'progress'],
  clearTextReporter: { allowColor: false, reportTests: false, reportScoreTable: false },
  jsonReporter: { fileName: process.env.KORVEN_MUTATE_REPORT || 'reports/mutation/mutation.json' },
};
