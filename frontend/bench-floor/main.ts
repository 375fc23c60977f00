// The second yardstick of bench/startup.sh: the least page the interface's framework makes,
// React DOM rendering one line, built by the interface's own Vite.
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';

createRoot(document.getElementById('root')!).render(createElement('p', null, 'Hello'));
