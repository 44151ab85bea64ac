// Ordering helpers: a queue that runs saves one after another, and tokens that spot stale answers.

export class SerialQueue {
  private tail: Promise<unknown> = Promise.resolve();

  // Runs job after every job queued before it; the returned promise settles with job's outcome.
  push<T>(job: () => Promise<T>): Promise<T> {
    const run = this.tail.then(job, job);
    this.tail = run.catch(() => undefined);
    return run;
  }
}

// Each request takes a ticket; only the newest ticket's answer may be applied.
export class Ticket {
  private current = 0;

  next(): number {
    this.current += 1;
    return this.current;
  }

  // Makes every outstanding ticket stale without starting a new request.
  invalidate(): void {
    this.current += 1;
  }

  isCurrent(ticket: number): boolean {
    return ticket === this.current;
  }
}
